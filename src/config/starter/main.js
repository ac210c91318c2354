// Asks the host program for a greeting and shows the answer below the form.
const formular = document.querySelector("#gruss-formular");
const eingabe = document.querySelector("#gruss-name");
const antwort = document.querySelector("#gruss-antwort");

async function begruessen() {
  const host = globalThis.quentorivaHost;
  if (typeof host?.invoke !== "function") {
    antwort.textContent = "Das Programm bietet keine Begrüßung an.";
    return;
  }
  try {
    antwort.textContent = await host.invoke("begruessen", { name: eingabe.value });
  } catch (fehler) {
    antwort.textContent = `Keine Antwort: ${fehler}`;
  }
}

formular.addEventListener("submit", (ereignis) => {
  ereignis.preventDefault();
  begruessen();
});
