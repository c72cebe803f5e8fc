// faults_client: the other client process of the fault tests.
//
//   faults_client probe    one call of each kind drawhost answers (the running-object table, a dispatch
//                          lookup, a Release, introspection, the console), each on a line:
//                          "<call> ok" or "<call> <error name>: <message>"; a caller of another user
//                          runs this
//   faults_client input N  attaches, takes N entities of model space and keeps them, prints "calling"
//                          and asks for a point (GetPoint), which it waits for; then prints the status
//                          of that call
//   faults_client forge NAME  sends drawhost a unicast NameOwnerChanged saying that the peer NAME left,
//                          then a Describe (answered once the signal was handled), and prints
//                          "Describe ok" or its error
//   faults_client direct PATH  connects to drawhost's direct socket at PATH as it is (no question on the
//                          bus first) and asks for the running object: "GetObject ok", or
//                          "GetObject <error name>", "GetObject closed" when drawhost closed it, or
//                          "connect EACCES" when the socket cannot be reached
//   faults_client forge-direct NAME  asks drawhost for its direct socket, and over that connection sends
//                          a NameOwnerChanged with the daemon's name as sender saying that the peer NAME
//                          left and a Release of NAME's objects 1 to 20 in NAME's name, then asks for
//                          the running object (answered once both were handled): "GetObject ok"
//   faults_client hold PATH N  opens N connections to the direct socket at PATH and says nothing on
//                          them (a peer that holds the host's descriptors), prints "held <k>" with the
//                          number that connected, then waits to be killed
//   faults_client flood PATH N  connects to the direct socket at PATH, prints "flooding", writes N
//                          Releases that want no reply as fast as the host reads them, printing
//                          "sent <k>" after each ten thousand, then "flooded", and waits to be killed
//   faults_client unread PATH UNITS N  connects to the direct socket at PATH and writes N Prompt calls,
//                          each with a by-reference text of UNITS code units (so each reply carries it
//                          back), and reads none of the replies; prints "wrote <k>" once all went or
//                          when the host has taken nothing for five seconds, then waits to be killed
//   faults_client partial PATH SIZE SENT  connects to the direct socket at PATH, writes the header of a
//                          message of SIZE bytes and SENT bytes of it in all, never the rest; prints
//                          "wrote <k>" as unread does, then waits to be killed
//   faults_client impostor takes drawhost's running-object name, prints "ready", then prints
//                          "call <member>" for each method call it receives; ends after a call Quit

#include "bus/attach.h"
#include "bus/classes.h"
#include "bus/running.h"
#include "bus/services.h"
#include "ole/live.h"
#include "testsupport/test_object.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

namespace vt = ole::vt;

constexpr const char* kHost = "org.drawlink.Host";

void report(const char* what, int r, const sd_bus_error& error) {
    if (r >= 0) {
        std::printf("%s ok\n", what);
    } else {
        std::printf("%s %s: %s\n", what, error.name != nullptr ? error.name : "failed",
                    error.message != nullptr ? error.message : "");
    }
}

int probe() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        std::printf("connect failed\n");
        return 2;
    }
    struct Call {
        const char* what;
        const char* path;
        const char* interface;
        const char* member;
        const char* signature;
    };
    const std::string classId = ole::toString(bus::kDrawhostClassId);
    const Call calls[] = {
        {"GetObject", bus::kRunningPath, bus::kRunningInterface, "GetObject", "s"},
        {"GetIDsOfNames", "/org/drawlink/obj/1", "org.drawlink.Dispatch1", "GetIDsOfNames", "asu"},
        {"Release", "/org/drawlink/obj/1", "org.drawlink.Dispatch1", "Release", ""},
        {"Introspect", "/org/drawlink/obj", "org.freedesktop.DBus.Introspectable", "Introspect", ""},
        {"Describe", "/org/drawlink/console", "org.drawlink.Console1", "Describe", ""},
        {"Enqueue", "/org/drawlink/console", "org.drawlink.Console1", "Enqueue", "s"},
        {"Command", "/org/drawlink/console", "org.drawlink.Console1", "Command", "s"},
    };
    for (const Call& c : calls) {
        sd_bus_message* m = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_message_new_method_call(bus, &m, kHost, c.path, c.interface, c.member);
        if (r >= 0) {
            const std::string signature = c.signature;
            if (signature == "s") {
                r = sd_bus_message_append(m, "s",
                                          std::string_view(c.path) == "/org/drawlink/console" ? "" : classId.c_str());
            } else if (signature == "asu") {
                r = sd_bus_message_append(m, "asu", 1, "ActiveDocument", 0u);
            }
        }
        if (r >= 0) {
            r = sd_bus_call(bus, m, 20'000'000, &error, &reply);
        }
        report(c.what, r, error);
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(m);
    }
    std::fflush(stdout);
    sd_bus_flush_close_unref(bus);
    return 0;
}

ole::Dispatch* objectOf(ole::Dispatch* from, const char* member, std::vector<ole::Variant> args = {}) {
    ole::Variant result;
    ole::variantInit(result);
    const std::uint16_t flags = args.empty() ? ole::invoke::kMethod | ole::invoke::kPropertyGet : ole::invoke::kMethod;
    if (ole::failed(testsupport::callMember(from, member, flags, std::move(args), &result)) ||
        result.vt != vt::kDispatch) {
        std::printf("%s failed\n", member);
        std::fflush(stdout);
        std::exit(2);
    }
    return result.dispatch;
}

int input(int entities) {
    bus::startServices();
    ole::Dispatch* app = nullptr;
    if (ole::failed(bus::attachRunningObject(bus::kHostProgId, &app))) {
        std::printf("attach failed\n");
        return 2;
    }
    // Kept on purpose: this client may be killed while it holds them.
    ole::Dispatch* document = objectOf(app, "ActiveDocument");
    ole::Dispatch* space = objectOf(document, "ModelSpace");
    for (int i = 0; i < entities; ++i) {
        ole::Variant index;
        ole::variantInit(index);
        index.vt = vt::kI4;
        index.i4 = i;
        objectOf(space, "Item", {index});
    }
    ole::Dispatch* utility = objectOf(document, "Utility");
    std::printf("calling\n");
    std::fflush(stdout);
    ole::Variant prompt;
    ole::variantInit(prompt);
    prompt.vt = vt::kString;
    prompt.str = ole::allocStringUtf8("Faults point: ");
    ole::Variant point;
    ole::variantInit(point);
    const ole::Status status =
        testsupport::callMember(utility, "GetPoint", ole::invoke::kMethod, {ole::missingArgument(), prompt}, &point);
    std::printf("status %08X\n", status);
    std::fflush(stdout);
    return 0;
}

int forge(const char* victim) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        std::printf("connect failed\n");
        return 2;
    }
    sd_bus_message* signal = nullptr;
    int r =
        sd_bus_message_new_signal(bus, &signal, "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged");
    if (r >= 0) {
        r = sd_bus_message_set_destination(signal, kHost);
    }
    if (r >= 0) {
        r = sd_bus_message_append(signal, "sss", victim, victim, "");
    }
    if (r >= 0) {
        r = sd_bus_send(bus, signal, nullptr);
    }
    sd_bus_message_unref(signal);
    if (r < 0) {
        std::printf("signal failed\n");
        return 2;
    }
    // Messages of one connection arrive in order: once this is answered, the signal was handled.
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    r = sd_bus_call_method(bus, kHost, "/org/drawlink/console", "org.drawlink.Console1", "Describe", &error, &reply,
                           "");
    report("Describe", r, error);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    std::fflush(stdout);
    sd_bus_flush_close_unref(bus);
    return 0;
}

// A started connection to the socket at `path`; nullptr (and a line saying why) when it fails.
sd_bus* openDirect(const std::string& path) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, ("unix:path=" + path).c_str()) < 0 || sd_bus_start(bus) < 0) {
        std::printf("connect failed\n");
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// GetObject over `bus`, its answer on a line; an answer that does not come in 10 s counts as none.
void reportGetObject(sd_bus* bus) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus, &call, nullptr, bus::kRunningPath, bus::kRunningInterface, "GetObject");
    if (r >= 0) {
        r = sd_bus_message_append(call, "s", ole::toString(bus::kDrawhostClassId).c_str());
    }
    if (r >= 0) {
        r = sd_bus_call(bus, call, 10'000'000, &error, &reply);
    }
    // A connection the other end closed fails locally (ENOTCONN, ECONNRESET, EPIPE, as it happens).
    const bool local = r < 0 && (error.name == nullptr || std::strncmp(error.name, "System.Error.", 13) == 0);
    if (r >= 0) {
        std::printf("GetObject ok\n");
    } else {
        std::printf("GetObject %s\n", local ? "closed" : error.name);
    }
    std::fflush(stdout);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
}

int direct(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        std::printf("connect %s\n", errno == EACCES ? "EACCES" : std::strerror(errno));
        return 0;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, fd, fd) < 0) {
        std::printf("failed\n");
        return 2;
    }
    // The other end may close before the handshake is out: that is a refusal too.
    if (sd_bus_start(bus) < 0) {
        std::printf("GetObject closed\n");
    } else {
        reportGetObject(bus);
    }
    sd_bus_close_unref(bus);
    return 0;
}

sockaddr_un socketAddress(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    return address;
}

int hold(const char* path, int count) {
    const sockaddr_un address = socketAddress(path);
    int held = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // A full backlog answers EAGAIN: the host takes (or refuses) what waits, then there is room.
        int r = -1;
        for (int attempt = 0; fd >= 0 && attempt < 500; ++attempt) {
            r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            if (r == 0 || errno != EAGAIN) {
                break;
            }
            ::usleep(10'000);
        }
        held += r == 0 ? 1 : 0;
    }
    std::printf("held %d\n", held);
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}

int flood(const char* path, int count) {
    sd_bus* bus = openDirect(path);
    if (bus == nullptr) {
        return 2;
    }
    std::printf("flooding\n");
    std::fflush(stdout);
    for (int i = 1; i <= count; ++i) {
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_method_call(bus, &m, nullptr, "/org/drawlink/obj/1", "org.drawlink.Dispatch1",
                                           "Release") < 0 ||
            sd_bus_message_set_expect_reply(m, 0) < 0 || sd_bus_send(bus, m, nullptr) < 0) {
            std::printf("send failed\n");
            return 2;
        }
        sd_bus_message_unref(m);
        if (i % 10'000 == 0) {
            // Written out before the count is told: "sent" means the host has it, or its socket does.
            if (sd_bus_flush(bus) < 0) {
                std::printf("closed\n");
                return 2;
            }
            std::printf("sent %d\n", i);
            std::fflush(stdout);
        }
    }
    sd_bus_flush(bus);
    std::printf("flooded\n");
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}

// ---- raw writers: what a client that does not play by the rules writes ----

// GetIDsOfNames of one name; -1 when refused.
std::int32_t idOf(sd_bus* bus, const std::string& path, const char* name) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::int32_t id = -1;
    const void* ids = nullptr;
    std::size_t size = 0;
    if (sd_bus_call_method(bus, nullptr, path.c_str(), "org.drawlink.Dispatch1", "GetIDsOfNames", &error, &reply, "asu",
                           1, name, 0u) >= 0 &&
        sd_bus_message_read_array(reply, 'i', &ids, &size) > 0 && size == sizeof id) {
        std::memcpy(&id, ids, sizeof id);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return id;
}

// The path of the object a property read gives; empty on failure.
std::string objectAt(sd_bus* bus, const std::string& path, const char* member) {
    const std::int32_t id = idOf(bus, path, member);
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::uint32_t status = 0;
    std::uint16_t kind = 0;
    const char* object = nullptr;
    std::string found;
    if (id >= 0 &&
        sd_bus_call_method(bus, nullptr, path.c_str(), "org.drawlink.Dispatch1", "Invoke", &error, &reply,
                           "iuqa(qv)aib", id, 0u, std::uint16_t{2}, 0, 0, 1) >= 0 &&
        sd_bus_message_read(reply, "u", &status) > 0 && sd_bus_message_enter_container(reply, 'r', "qv") > 0 &&
        sd_bus_message_read(reply, "q", &kind) > 0 && kind == vt::kDispatch &&
        sd_bus_message_read(reply, "v", "o", &object) > 0) {
        found = object;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return found;
}

// The bytes sd-bus writes for the message `build` makes: it is sent over a socket pair whose other end
// plays a server's part of the handshake and then keeps what arrives.
std::string serialized(const std::function<int(sd_bus* bus, sd_bus_message** m)>& build) {
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0) {
        return {};
    }
    sd_bus* bus = nullptr;
    std::string bytes;
    if (sd_bus_new(&bus) >= 0 && sd_bus_set_fd(bus, pair[0], pair[0]) >= 0 && sd_bus_negotiate_fds(bus, 0) >= 0 &&
        sd_bus_start(bus) >= 0) {
        // What a server answers to AUTH EXTERNAL without data, and to the empty DATA that follows.
        const std::string ok = "DATA\r\nOK 00112233445566778899aabbccddeeff\r\n";
        ::write(pair[1], ok.data(), ok.size());
        std::string handshake;
        // The client's lines until BEGIN; what follows them is the message.
        while (handshake.find("BEGIN\r\n") == std::string::npos) {
            sd_bus_process(bus, nullptr);
            pollfd p{pair[1], POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char chunk[4096];
                const ssize_t n = ::read(pair[1], chunk, sizeof chunk);
                if (n <= 0) {
                    break;
                }
                handshake.append(chunk, static_cast<std::size_t>(n));
            }
        }
        sd_bus_message* m = nullptr;
        // Sent without asking for its cookie, a call would be marked as wanting no reply.
        std::uint64_t cookie = 0;
        const std::size_t begin = handshake.find("BEGIN\r\n");
        if (begin != std::string::npos && build(bus, &m) >= 0 && sd_bus_send(bus, m, &cookie) >= 0 &&
            sd_bus_flush(bus) >= 0) {
            bytes = handshake.substr(begin + 7);
            const int flags = ::fcntl(pair[1], F_GETFL);
            ::fcntl(pair[1], F_SETFL, flags | O_NONBLOCK);
            char chunk[65536];
            for (ssize_t n = 0; (n = ::read(pair[1], chunk, sizeof chunk)) > 0;) {
                bytes.append(chunk, static_cast<std::size_t>(n));
            }
        }
        sd_bus_message_unref(m);
    }
    sd_bus_close_unref(bus);
    ::close(pair[1]);
    return bytes;
}

// Writes `bytes` on `fd` (non-blocking) as far as the other end takes them: false when it has taken
// nothing for five seconds.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 5000) <= 0) {
            return false;
        }
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

[[noreturn]] void reportWrittenAndWait(long long written) {
    std::printf("wrote %lld\n", written);
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}

int unread(const char* path, int units, int count) {
    sd_bus* bus = openDirect(path);
    if (bus == nullptr) {
        return 2;
    }
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const char* app = nullptr;
    if (sd_bus_call_method(bus, nullptr, bus::kRunningPath, bus::kRunningInterface, "GetObject", &error, &reply, "s",
                           ole::toString(bus::kDrawhostClassId).c_str()) < 0 ||
        sd_bus_message_read(reply, "o", &app) <= 0) {
        std::printf("GetObject failed\n");
        return 2;
    }
    const std::string utility = objectAt(bus, objectAt(bus, app, "ActiveDocument"), "Utility");
    sd_bus_message_unref(reply);
    const std::int32_t prompt = idOf(bus, utility, "Prompt");
    if (utility.empty() || prompt < 0) {
        std::printf("Utility failed\n");
        return 2;
    }
    const std::vector<std::uint16_t> text(static_cast<std::size_t>(units), u'x');
    const std::string call = serialized([&](sd_bus* capture, sd_bus_message** m) {
        int r =
            sd_bus_message_new_method_call(capture, m, nullptr, utility.c_str(), "org.drawlink.Dispatch1", "Invoke");
        r = r < 0 ? r : sd_bus_message_append(*m, "iuq", prompt, 0u, std::uint16_t{1});
        r = r < 0 ? r : sd_bus_message_open_container(*m, 'a', "(qv)");
        r = r < 0 ? r : sd_bus_message_open_container(*m, 'r', "qv");
        r = r < 0 ? r : sd_bus_message_append(*m, "q", std::uint16_t{vt::kByRef | vt::kString});
        r = r < 0 ? r : sd_bus_message_open_container(*m, 'v', "(baq)");
        r = r < 0 ? r : sd_bus_message_open_container(*m, 'r', "baq");
        r = r < 0 ? r : sd_bus_message_append(*m, "b", 0);
        r = r < 0 ? r : sd_bus_message_append_array(*m, 'q', text.data(), text.size() * sizeof text[0]);
        for (int i = 0; i < 4 && r >= 0; ++i) {
            r = sd_bus_message_close_container(*m);
        }
        return r < 0 ? r : sd_bus_message_append(*m, "aib", 0, 1);
    });
    if (call.empty()) {
        std::printf("serialize failed\n");
        return 2;
    }
    long long written = 0;
    for (int i = 0; i < count && writeAll(sd_bus_get_fd(bus), call); ++i) {
        written += static_cast<long long>(call.size());
    }
    reportWrittenAndWait(written);
}

int partial(const char* path, long long size, long long sent) {
    sd_bus* bus = openDirect(path);
    if (bus == nullptr || size < 16 || sent < 16) {
        return 2;
    }
    // A call whose body is the rest of the size: little-endian, no header fields.
    std::string header(16, '\0');
    header[0] = 'l';
    header[1] = 1;
    header[3] = 1;
    const auto body = static_cast<std::uint32_t>(size - 16);
    const std::uint32_t serial = 1;
    std::memcpy(&header[4], &body, 4);
    std::memcpy(&header[8], &serial, 4);
    if (!writeAll(sd_bus_get_fd(bus), header)) {
        reportWrittenAndWait(0);
    }
    long long written = 16;
    const std::string chunk(1024 * 1024, '\0');
    while (written < sent) {
        const auto n =
            static_cast<std::size_t>(std::min<long long>(sent - written, static_cast<long long>(chunk.size())));
        if (!writeAll(sd_bus_get_fd(bus), std::string_view(chunk).substr(0, n))) {
            break;
        }
        written += static_cast<long long>(n);
    }
    reportWrittenAndWait(written);
}

int forgeDirect(const char* victim) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        std::printf("connect failed\n");
        return 2;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* path = nullptr;
    if (sd_bus_call_method(bus, kHost, bus::kRunningPath, "org.drawlink.Direct1", "Address", &error, &reply, "") < 0 ||
        sd_bus_message_read_basic(reply, 's', &path) <= 0) {
        std::printf("Address %s\n", error.name != nullptr ? error.name : "failed");
        return 2;
    }
    sd_bus* peer = openDirect(path);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (peer == nullptr) {
        return 2;
    }
    // On a direct connection the sender field is whatever the client writes.
    sd_bus_message* signal = nullptr;
    int r =
        sd_bus_message_new_signal(peer, &signal, "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged");
    if (r >= 0) {
        r = sd_bus_message_set_sender(signal, "org.freedesktop.DBus");
    }
    if (r >= 0) {
        r = sd_bus_message_append(signal, "sss", victim, victim, "");
    }
    if (r >= 0) {
        r = sd_bus_send(peer, signal, nullptr);
    }
    sd_bus_message_unref(signal);
    for (int object = 1; r >= 0 && object <= 20; ++object) {
        sd_bus_message* release = nullptr;
        r = sd_bus_message_new_method_call(peer, &release, nullptr,
                                           ("/org/drawlink/obj/" + std::to_string(object)).c_str(),
                                           "org.drawlink.Dispatch1", "Release");
        if (r >= 0) {
            r = sd_bus_message_set_sender(release, victim);
        }
        if (r >= 0) {
            r = sd_bus_message_set_expect_reply(release, 0);
        }
        if (r >= 0) {
            r = sd_bus_send(peer, release, nullptr);
        }
        sd_bus_message_unref(release);
    }
    if (r < 0) {
        std::printf("forging failed\n");
        return 2;
    }
    // Messages of one connection are handled in order: once this is answered, the others were.
    reportGetObject(peer);
    sd_bus_flush_close_unref(peer);
    sd_bus_flush_close_unref(bus);
    return 0;
}

int onImpostorMessage(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    if (sd_bus_message_is_method_call(m, nullptr, nullptr) > 0) {
        const char* member = sd_bus_message_get_member(m);
        std::printf("call %s\n", member != nullptr ? member : "?");
        std::fflush(stdout);
        sd_bus_reply_method_errorf(m, SD_BUS_ERROR_FAILED, "an impostor");
        if (member != nullptr && std::string(member) == "Quit") {
            *static_cast<bool*>(userdata) = true;
        }
        return 1;
    }
    return 0;
}

int impostor() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        std::printf("connect failed\n");
        return 2;
    }
    bool quit = false;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_filter(bus, &slot, onImpostorMessage, &quit) < 0 ||
        sd_bus_request_name(bus, bus::runningObjectName(bus::kDrawhostClassId).c_str(), 0) < 0) {
        std::printf("name failed\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (!quit) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            return 2;
        }
        if (r == 0 && sd_bus_wait(bus, 30'000'000) < 0) {
            return 2;
        }
    }
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "probe" && argc == 2) {
        return probe();
    }
    if (mode == "input" && argc == 3) {
        return input(std::atoi(argv[2]));
    }
    if (mode == "impostor" && argc == 2) {
        return impostor();
    }
    if (mode == "forge" && argc == 3) {
        return forge(argv[2]);
    }
    if (mode == "direct" && argc == 3) {
        return direct(argv[2]);
    }
    if (mode == "forge-direct" && argc == 3) {
        return forgeDirect(argv[2]);
    }
    if (mode == "hold" && argc == 4) {
        return hold(argv[2], std::atoi(argv[3]));
    }
    if (mode == "flood" && argc == 4) {
        return flood(argv[2], std::atoi(argv[3]));
    }
    if (mode == "unread" && argc == 5) {
        return unread(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (mode == "partial" && argc == 5) {
        return partial(argv[2], std::atoll(argv[3]), std::atoll(argv[4]));
    }
    std::fprintf(stderr, "usage: faults_client probe | input N | forge NAME | direct PATH | forge-direct NAME | "
                         "hold PATH N | flood PATH N | unread PATH UNITS N | partial PATH SIZE SENT | impostor\n");
    return 64;
}
