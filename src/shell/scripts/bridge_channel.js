// The bridge channel's script: runs at document start in the top frame, in a script world of the shell's
// own, the only world that has the bridge channel. It hands the page initialisation script a detached
// element on which it takes the script's bridge addresses and posts each text of at most the shell's
// limit; anything else is dropped here. A template: the upper-case slots are JSON literals.
//
// The hand-over runs on the document with event types named by the run's hand-over token, which only
// the two scripts know, so no page script can ask for the element or offer one of its own. Which of the
// two scripts runs first is the engine's choice: each announces itself, the second completes it.
(function quentorivaBridgeChannel() {
  "use strict";

  const channelName = __QV_BRIDGE_CHANNEL__;
  const messageLimit = __QV_BRIDGE_MESSAGE_LIMIT__;
  const handover = __QV_BRIDGE_HANDOVER__;

  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers ? handlers[channelName] : undefined;
  const post = handler ? handler.postMessage : undefined;
  if (typeof post !== "function") return;
  // Taken now: where a page could reach this world, nothing it replaces later is called.
  const ownApply = Reflect.apply;
  const ownDetail = Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get;
  const ownDispatchEvent = EventTarget.prototype.dispatchEvent;
  const ownAddEventListener = EventTarget.prototype.addEventListener;
  const ownRemoveEventListener = EventTarget.prototype.removeEventListener;
  const NativeFocusEvent = FocusEvent;

  const port = document.createElement("span");
  ownApply(ownAddEventListener, port, [
    channelName + ":message",
    (event) => {
      const text = ownApply(ownDetail, event, []);
      if (typeof text === "string" && text.length <= messageLimit) ownApply(post, handler, [text]);
    },
  ]);

  const offerType = channelName + ":offer:" + handover;
  const askType = channelName + ":ask:" + handover;
  // True once the page script has taken the element (it cancels the offer).
  const offer = () => {
    const event = new NativeFocusEvent(offerType, { __proto__: null, relatedTarget: port, cancelable: true });
    return !ownApply(ownDispatchEvent, document, [event]);
  };
  if (offer()) return;
  const answer = () => {
    ownApply(ownRemoveEventListener, document, [askType, answer, true]);
    offer();
  };
  ownApply(ownAddEventListener, document, [askType, answer, true]);
})();
