#include "platform/single_instance_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "base/thread.hpp"

namespace qv::platform::xdg {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The primary's limit for one start's whole message, and the least a start waits for the answer.
constexpr auto message_timeout = handover_message_timeout;
constexpr auto retry_pause = 25ms;

struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = other.release();
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// The identifier names files: letters, digits, '.', '-', '_', not starting with '.'.
bool usable_identifier(std::string_view id) {
  if (id.empty() || id.size() > 100 || id.front() == '.') return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

struct RuntimeFolder {
  std::string path;
  int fd;
};

// $XDG_RUNTIME_DIR, or a folder of our own under /tmp named with the user id. Either must be a real
// folder (no symbolic link) that belongs to us and that nobody else may enter.
std::expected<RuntimeFolder, std::string> open_runtime_folder(std::string_view id) {
  std::string path;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    path = runtime;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
  } else {
    path = "/tmp/" + std::string(id) + "-" + std::to_string(::geteuid());
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected("Der Laufzeitordner " + path + " kann nicht angelegt werden: " + errno_text(errno));
    }
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected("Der Laufzeitordner " + path + " kann nicht geöffnet werden: " + errno_text(errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    ::close(fd);
    return std::unexpected("Der Laufzeitordner " + path + " ist nicht allein diesem Benutzer zugänglich.");
  }
  return RuntimeFolder{std::move(path), fd};
}

bool read_exactly(int fd, char* out, std::size_t size, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const ssize_t n = ::recv(fd, out + got, size - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      return false;
    }
  }
  return true;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void set_timeouts(int fd) {
  timeval limit{std::chrono::duration_cast<std::chrono::seconds>(message_timeout).count(), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// One later start whose message is still arriving; it has until `deadline` for all of it.
struct Waiting {
  Fd fd;
  Clock::time_point deadline;
  std::string bytes;
};

enum class Progress { arriving, done };

// Takes what has arrived without waiting. Once the message is whole it goes to `receiver` with the
// connection, which answers it (or drops it); a malformed, oversized or broken one is dropped
// unanswered.
Progress take_arrived(Waiting& start, const HandoverReceiver& receiver) {
  constexpr std::size_t prefix = 4;
  for (;;) {
    std::size_t wanted = prefix;
    if (start.bytes.size() >= prefix) {
      const std::uint32_t length = handover_body_length(start.bytes.data());
      if (length > max_handover_bytes - prefix) return Progress::done;
      wanted = prefix + length;
      if (start.bytes.size() == wanted) break;
    }
    char chunk[4096];
    const ssize_t n = ::recv(start.fd.fd, chunk, std::min(sizeof chunk, wanted - start.bytes.size()), 0);
    if (n > 0) {
      start.bytes.append(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return Progress::arriving;
    } else {
      return Progress::done;
    }
  }
  auto handover = decode_handover_body(std::string_view(start.bytes).substr(prefix));
  if (handover) receiver(std::move(*handover), HandoverAnswer(start.fd.release()));
  return Progress::done;
}

bool from_this_user(int fd) {
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0 && peer.uid == ::geteuid();
}

// Accepts what is queued (at most `limit` in one go, so one round cannot push out a connection it has
// not yet read). A start whose message is already there is served at once and takes no place; when
// every place is taken the oldest goes: a real start sends its message as soon as it is connected and
// is answered within moments, so only idle or stalled connections grow old, while refusing the newest
// would turn away exactly the real start for as long as idle ones fill every place.
void accept_waiting(int listener, std::vector<Waiting>& waiting, std::size_t limit,
                    const HandoverReceiver& receiver) {
  for (std::size_t accepted = 0; accepted < limit; ++accepted) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(100ms);  // out of descriptors
      return;
    }
    Waiting start{Fd(connection), Clock::now() + message_timeout, {}};
    if (!from_this_user(start.fd.fd) || take_arrived(start, receiver) == Progress::done) continue;
    if (waiting.size() >= limit) waiting.erase(waiting.begin());
    waiting.push_back(std::move(start));
  }
}

// Serves every later start at once: a slow or silent one holds only its own place until its deadline.
void receive_forever(int listener, const HandoverReceiver& receiver) {
  std::vector<Waiting> waiting;  // oldest first
  std::vector<pollfd> watched;
  for (;;) {
    watched.assign(1, pollfd{listener, POLLIN, 0});
    for (const Waiting& start : waiting) watched.push_back({start.fd.fd, POLLIN, 0});
    int timeout = -1;
    if (!waiting.empty()) {
      const auto soonest = std::ranges::min_element(waiting, {}, &Waiting::deadline)->deadline;
      timeout = static_cast<int>(std::max<std::int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(soonest - Clock::now()).count()));
    }
    if (::poll(watched.data(), watched.size(), timeout) < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(100ms);
      continue;
    }
    // Messages first, then new connections, which may push out the oldest.
    const auto now = Clock::now();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting& start = waiting[i];
      const bool done = watched[i + 1].revents != 0 && take_arrived(start, receiver) == Progress::done;
      if (done || now >= start.deadline) start.fd = Fd(-1);
    }
    std::erase_if(waiting, [](const Waiting& start) { return start.fd.fd < 0; });
    if ((watched[0].revents & POLLIN) != 0) accept_waiting(listener, waiting, max_waiting_starts, receiver);
  }
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// What this process owns as the primary, removed by release_user_single_instance: the socket and
// the lock file, each known by its file (device and inode), so that a file another instance put at
// the same name is never removed. Written once by the main thread's claim, read by its release.
struct Owned {
  int folder = -1;
  std::string socket_name, lock_name;
  dev_t socket_device = 0, lock_device = 0;
  ino_t socket_inode = 0, lock_inode = 0;
};

Owned& owned() {
  static Owned* instance = new Owned;  // never destroyed: the process ends with _Exit
  return *instance;
}

// Whether `name` in `folder` is still the file `fd` has open (same device and inode).
bool names_open_file(int folder, const std::string& name, int fd) {
  struct stat named {}, open {};
  return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Called with the lock held: replaces a socket a crashed primary left behind and listens.
std::expected<void, std::string> become_primary(const RuntimeFolder& folder, const std::string& socket_name,
                                                const std::string& socket_path, HandoverReceiver receiver) {
  if (::unlinkat(folder.fd, socket_name.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected("Der alte Instanz-Socket " + socket_path +
                           " kann nicht entfernt werden: " + errno_text(errno));
  }
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.fd < 0) return std::unexpected("Der Instanz-Socket kann nicht angelegt werden: " + errno_text(errno));
  const sockaddr_un address = socket_address(socket_path);
  if (::bind(listener.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd, 16) != 0) {
    return std::unexpected("Der Instanz-Socket " + socket_path + " kann nicht geöffnet werden: " + errno_text(errno));
  }
  struct stat bound {};
  if (::fstatat(folder.fd, socket_name.c_str(), &bound, AT_SYMLINK_NOFOLLOW) == 0) {
    owned().socket_name = socket_name;
    owned().socket_device = bound.st_dev;
    owned().socket_inode = bound.st_ino;
  }
  auto thread = spawn_thread("single-instance", [fd = listener.fd, receiver = std::move(receiver)](std::stop_token) {
    receive_forever(fd, receiver);
  });
  if (!thread) return std::unexpected(thread.error());
  // Detached: it waits in poll for the life of the process on a socket it owns; the receiver it calls
  // only queues for the main thread, and the process ends with _Exit, so nothing it uses is freed.
  thread->detach();
  listener.release();  // owned by the receiving thread for the life of the process
  return {};
}

enum class Attempt { taken, unreachable, not_taken };

Attempt hand_over(const std::string& socket_path, std::string_view message, Clock::time_point deadline,
                  std::string& why) {
  Fd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (connection.fd < 0) {
    why = errno_text(errno);
    return Attempt::unreachable;
  }
  set_timeouts(connection.fd);
  const sockaddr_un address = socket_address(socket_path);
  if (::connect(connection.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    why = errno_text(errno);
    return Attempt::unreachable;
  }
  char answer = 0;
  const auto answer_deadline = std::max(deadline, Clock::now() + message_timeout);
  if (!send_all(connection.fd, message) || !read_exactly(connection.fd, &answer, 1, answer_deadline) || answer != 1) {
    why = "die laufende Instanz hat den Start nicht angenommen";
    return Attempt::not_taken;
  }
  return Attempt::taken;
}

}  // namespace

std::expected<InstanceRole, Error> claim_user_single_instance(std::string_view app_identifier,
                                                              const std::vector<std::string>& arguments,
                                                              HandoverReceiver receiver,
                                                              const SingleInstanceOptions& options) {
  if (!usable_identifier(app_identifier)) {
    return fail(ErrorKind::invalid_argument,
                "Die Anwendungskennung \"" + std::string(app_identifier) +
                    "\" taugt nicht als Name für die Einzelinstanz.");
  }
  std::error_code ignored;
  const std::string working_folder = std::filesystem::current_path(ignored).string();
  const auto message = encode_handover({working_folder, arguments, activation_token_from_environment()});
  if (!message) return fail(ErrorKind::too_large, message.error());

  auto folder = open_runtime_folder(app_identifier);
  if (!folder) return fail(ErrorKind::io, std::move(folder.error()));
  Fd folder_fd(folder->fd);
  const std::string socket_name = std::string(app_identifier) + ".sock";
  const std::string socket_path = folder->path + "/" + socket_name;
  if (socket_path.size() >= sizeof(sockaddr_un::sun_path)) {
    return fail(ErrorKind::invalid_argument, "Der Pfad des Instanz-Sockets ist zu lang: " + socket_path);
  }
  const std::string lock_name = std::string(app_identifier) + ".lock";
  Fd lock(::openat(folder_fd.fd, lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) {
    return fail(ErrorKind::io,
                "Die Sperrdatei " + folder->path + "/" + lock_name +
                    " kann nicht geöffnet werden: " + errno_text(errno));
  }

  const auto deadline = Clock::now() + options.reach_timeout;
  std::string why = "keine Antwort";
  for (;;) {
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
      // A primary that ended in order removed the lock file it held: a lock taken on that file (or on
      // one another start has since replaced) decides nothing. Open the file the name now has.
      if (!names_open_file(folder_fd.fd, lock_name, lock.fd)) {
        lock = Fd(::openat(folder_fd.fd, lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (lock.fd < 0) {
          return fail(ErrorKind::io, "Die Sperrdatei " + folder->path + "/" + lock_name +
                                         " kann nicht geöffnet werden: " + errno_text(errno));
        }
        continue;
      }
      if (auto listening = become_primary(*folder, socket_name, socket_path, std::move(receiver)); !listening) {
        return fail(ErrorKind::io, std::move(listening.error()));
      }
      struct stat locked {};
      if (::fstat(lock.fd, &locked) == 0) {
        owned().lock_name = lock_name;
        owned().lock_device = locked.st_dev;
        owned().lock_inode = locked.st_ino;
      }
      owned().folder = folder_fd.release();  // kept for the release at the exit
      lock.release();  // held until the process ends
      return InstanceRole::primary;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return fail(ErrorKind::io, "Die Sperrdatei " + folder->path + "/" + lock_name +
                                     " kann nicht gesperrt werden: " + errno_text(errno));
    }
    if (hand_over(socket_path, *message, deadline, why) == Attempt::taken) return InstanceRole::secondary;
    if (Clock::now() >= deadline) {
      return fail(ErrorKind::timeout, "Die laufende Instanz ist nicht erreichbar: " + why + ".");
    }
    std::this_thread::sleep_for(retry_pause);
  }
}

void release_user_single_instance() {
  Owned& own = owned();
  if (own.folder < 0) return;
  // The socket first: while the lock is held, no other start can have put its own there.
  const auto remove_if_ours = [&](const std::string& name, dev_t device, ino_t inode) {
    struct stat named {};
    if (name.empty() || ::fstatat(own.folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (named.st_dev == device && named.st_ino == inode) (void)::unlinkat(own.folder, name.c_str(), 0);
  };
  remove_if_ours(own.socket_name, own.socket_device, own.socket_inode);
  remove_if_ours(own.lock_name, own.lock_device, own.lock_inode);
  own = Owned{};  // the folder's descriptor and the lock stay open until the process ends
}

}  // namespace qv::platform::xdg
