// Fuzzes the wire decoder with the argument lists an Invoke call can carry.
//
// sd-bus checks a message against its signature when it arrives, so a peer can send any well-formed
// body but nothing else. The input therefore does not hold raw bytes of a message: it drives a small
// writer that builds one well-formed a(qv) argument list — kind codes with matching, mismatching or
// arbitrary payload types, arrays with any bounds and element counts, strings with any UTF-16 units
// (lone surrogates included), object paths that name an object, none, or the empty reference — and
// the list is then read the way the server reads it.
//
// Checks beyond the sanitizers: a decoded value encodes again and decodes to the same kind and shape;
// after clearing, no string, array or object of the automation services is left alive.

#include "bus/wire.h"
#include "ole/live.h"
#include "ole/object.h"
#include "ole/safearray.h"

#include <systemd/sd-bus.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

namespace vt = ole::vt;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "fuzz_wire: %s\n", what);
    std::abort();
}

// The one object a path can name here.
class Target final : public ole::RefCounted<ole::Dispatch> {
public:
    ole::Status getIDsOfNames(const ole::Guid&, const ole::OleChar* const*, std::uint32_t, ole::LocaleId,
                              ole::DispId*) override {
        return ole::status::kNotImplemented;
    }
    ole::Status invoke(ole::DispId, const ole::Guid&, ole::LocaleId, std::uint16_t, ole::DispParams&, ole::Variant*,
                       ole::ExcepInfo*, std::uint32_t*) override {
        return ole::status::kNotImplemented;
    }
};

constexpr const char* kKnownPath = "/org/drawlink/obj/1";

class OneObjectMapper final : public bus::ObjectMapper {
public:
    explicit OneObjectMapper(ole::Dispatch* object) : m_object(object) {}
    std::string pathOf(ole::Unknown* object) override {
        void* d = nullptr;
        if (ole::failed(object->queryInterface(ole::kDispatchInterfaceId, &d))) {
            return {};
        }
        static_cast<ole::Dispatch*>(d)->release();
        return d == m_object ? kKnownPath : std::string{};
    }
    ole::Dispatch* objectAt(const char* path) override {
        if (std::strcmp(path, kKnownPath) != 0) {
            return nullptr;
        }
        m_object->addRef();
        return m_object;
    }

private:
    ole::Dispatch* m_object;
};

// A connection that only makes messages (nothing is ever sent).
struct Connection {
    int fds[2] = {-1, -1};
    sd_bus* bus = nullptr;
    Connection() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0 || sd_bus_new(&bus) < 0 ||
            sd_bus_set_fd(bus, fds[0], fds[0]) < 0 || sd_bus_start(bus) < 0) {
            finding("cannot set up a connection to make messages");
        }
    }
};

// Payload types the decoder knows, so that most inputs reach past the signature check.
const char* const kPayloadTypes[] = {
    "y",
    "n",
    "i",
    "u",
    "d",
    "x",
    "q",
    "t",
    "o",
    "(baq)",
    "(qv)",
    "(a(iu)ay)",
    "(a(iu)an)",
    "(a(iu)aq)",
    "(a(iu)ai)",
    "(a(iu)au)",
    "(a(iu)ad)",
    "(a(iu)ax)",
    "(a(iu)at)",
    "(a(iu)ao)",
    "(a(iu)a(baq))",
    "(a(iu)a(qv))",
    "b",
    "s",
    "as",
    "(iu)",
    "a(iu)",
    "(a(iu))",
    "v",
    "(a(iu)a(qv)y)",
};

const std::uint16_t kKinds[] = {
    vt::kEmpty,   vt::kNull,   vt::kI2,       vt::kI4,    vt::kR4,   vt::kR8,      vt::kCurrency,
    vt::kDate,    vt::kString, vt::kDispatch, vt::kError, vt::kBool, vt::kVariant, vt::kUnknown,
    vt::kDecimal, vt::kI1,     vt::kUI1,      vt::kUI2,   vt::kUI4,  vt::kI8,      vt::kUI8,
};

class Writer {
public:
    Writer(sd_bus_message* m, FuzzedDataProvider& in) : m_m(m), m_in(in) {}

    // One value (qv) of the argument list.
    bool value(int depth) {
        if (!open('r', "qv")) {
            return false;
        }
        std::uint16_t kind = 0;
        switch (m_in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            kind = m_in.ConsumeIntegral<std::uint16_t>();
            break;
        case 1:
        case 2:
            kind = static_cast<std::uint16_t>(m_in.PickValueInArray(kKinds) | vt::kArray);
            break;
        case 3:
            kind = static_cast<std::uint16_t>(m_in.PickValueInArray(kKinds) | vt::kByRef);
            break;
        case 4:
            kind = static_cast<std::uint16_t>(m_in.PickValueInArray(kKinds) | vt::kByRef | vt::kArray);
            break;
        default:
            kind = m_in.PickValueInArray(kKinds);
            break;
        }
        if (sd_bus_message_append_basic(m_m, 'q', &kind) < 0) {
            return false;
        }
        std::string type = m_in.ConsumeBool() ? std::string(m_in.PickValueInArray(kPayloadTypes)) : signature(depth);
        if (!singleType(type)) {
            type = "y";
        }
        return open('v', type.c_str()) && fill(type, depth) && close() && close();
    }

private:
    bool open(char type, const char* contents) { return sd_bus_message_open_container(m_m, type, contents) >= 0; }
    bool close() { return sd_bus_message_close_container(m_m) >= 0; }

    static bool singleType(const std::string& type) {
        const char* end = nullptr;
        return !type.empty() && completeType(type.c_str(), &end) && *end == '\0';
    }
    // Walks one complete type; false when malformed.
    static bool completeType(const char* p, const char** end) {
        switch (*p) {
        case 'a':
            return completeType(p + 1, end);
        case '(': {
            ++p;
            while (*p != ')') {
                if (*p == '\0' || !completeType(p, &p)) {
                    return false;
                }
            }
            *end = p + 1;
            return true;
        }
        case '\0':
        case ')':
            return false;
        default:
            *end = p + 1;
            return true;
        }
    }

    // A random complete type, mostly made of the decoder's building blocks.
    std::string signature(int depth) {
        static const char kBasic[] = {'y', 'b', 'n', 'q', 'i', 'u', 'x', 't', 'd', 's', 'o', 'g', 'v'};
        const int choice = m_in.ConsumeIntegralInRange<int>(0, depth > 3 ? 0 : 3);
        if (choice == 0) {
            return std::string(1, m_in.PickValueInArray(kBasic));
        }
        if (choice == 1) {
            return "a" + signature(depth + 1);
        }
        std::string s = "(";
        const int members = m_in.ConsumeIntegralInRange<int>(1, 3);
        for (int i = 0; i < members; ++i) {
            s += signature(depth + 1);
        }
        return s + ")";
    }

    // Writes a value of the complete type at the start of `type`; returns past it through `rest`.
    bool fillOne(const char* type, const char** rest, int depth) {
        if (depth > 24) {
            return false;
        }
        const char* end = nullptr;
        if (!completeType(type, &end)) {
            return false;
        }
        *rest = end;
        const std::string element(type + 1, end);
        switch (*type) {
        case 'a': {
            if (element == "q" || element == "y" || element == "d" || element == "i" || element == "u" ||
                element == "n" || element == "x" || element == "t") {
                // Fixed-size elements as a block of raw bytes: any UTF-16 units, any doubles.
                const std::size_t unit = element == "y"                       ? 1
                                         : (element == "q" || element == "n") ? 2
                                         : (element == "i" || element == "u") ? 4
                                                                              : 8;
                std::string bytes = m_in.ConsumeBytesAsString(m_in.ConsumeIntegralInRange<std::size_t>(0, 64) * unit);
                bytes.resize(bytes.size() / unit * unit);
                return sd_bus_message_append_array(m_m, element[0], bytes.data(), bytes.size()) >= 0;
            }
            if (!open('a', element.c_str())) {
                return false;
            }
            const int count = m_in.ConsumeIntegralInRange<int>(0, 6);
            for (int i = 0; i < count; ++i) {
                const char* after = nullptr;
                if (!fillOne(element.c_str(), &after, depth + 1)) {
                    return false;
                }
            }
            return close();
        }
        case '(': {
            const std::string members(type + 1, end - 1);
            if (members == "qv") {
                return value(depth + 1);
            }
            if (!open('r', members.c_str())) {
                return false;
            }
            const char* p = members.c_str();
            while (*p != '\0') {
                if (!fillOne(p, &p, depth + 1)) {
                    return false;
                }
            }
            return close();
        }
        case 'v': {
            const std::string inner = m_in.ConsumeBool() ? m_in.PickValueInArray(kPayloadTypes) : signature(depth);
            if (!singleType(inner) || !open('v', inner.c_str())) {
                return false;
            }
            return fill(inner, depth + 1) && close();
        }
        case 'o': {
            static const char* const kPaths[] = {"/",
                                                 kKnownPath,
                                                 "/org/drawlink/obj/2",
                                                 "/org/drawlink/obj/01",
                                                 "/org/drawlink/obj/18446744073709551617",
                                                 "/x"};
            const char* path = m_in.PickValueInArray(kPaths);
            return sd_bus_message_append_basic(m_m, 'o', path) >= 0;
        }
        case 's':
        case 'g': {
            const std::string text =
                *type == 'g' ? std::string(m_in.PickValueInArray(kPayloadTypes)) : m_in.ConsumeRandomLengthString(32);
            // sd-bus refuses invalid UTF-8 inside strings; keep what it accepts.
            if (sd_bus_message_append_basic(m_m, *type, text.c_str()) < 0) {
                return sd_bus_message_append_basic(m_m, *type, "") >= 0;
            }
            return true;
        }
        case 'b': {
            const int b = m_in.ConsumeBool() ? 1 : 0;
            return sd_bus_message_append_basic(m_m, 'b', &b) >= 0;
        }
        case 'y': {
            const auto v = m_in.ConsumeIntegral<std::uint8_t>();
            return sd_bus_message_append_basic(m_m, 'y', &v) >= 0;
        }
        case 'n':
        case 'q': {
            const auto v = m_in.ConsumeIntegral<std::uint16_t>();
            return sd_bus_message_append_basic(m_m, *type, &v) >= 0;
        }
        case 'i':
        case 'u': {
            // Counts of array bounds: mostly small, sometimes anything.
            const auto v = m_in.ConsumeBool() ? m_in.ConsumeIntegralInRange<std::uint32_t>(0, 4)
                                              : m_in.ConsumeIntegral<std::uint32_t>();
            return sd_bus_message_append_basic(m_m, *type, &v) >= 0;
        }
        case 'x':
        case 't': {
            const auto v = m_in.ConsumeIntegral<std::uint64_t>();
            return sd_bus_message_append_basic(m_m, *type, &v) >= 0;
        }
        case 'd': {
            const auto v = m_in.ConsumeIntegral<std::uint64_t>();
            double d = 0;
            std::memcpy(&d, &v, sizeof d);
            return sd_bus_message_append_basic(m_m, 'd', &d) >= 0;
        }
        default:
            return false;
        }
    }

    bool fill(const std::string& type, int depth) {
        const char* rest = nullptr;
        return fillOne(type.c_str(), &rest, depth) && *rest == '\0';
    }

    sd_bus_message* m_m;
    FuzzedDataProvider& m_in;
};

std::size_t elementCount(const ole::Variant& v) {
    const ole::SafeArray* a = (v.vt & vt::kByRef) != 0 ? *v.parray : v.array;
    return a == nullptr ? 0 : ole::safeArrayElementCount(a);
}

// The decoded list encodes again, and decodes to the same kinds and array sizes.
void checkRoundTrip(sd_bus* bus, std::vector<ole::Variant>& args, bus::ObjectMapper& mapper) {
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(bus, &m, "org.drawlink.Fuzz", "/", "org.drawlink.Fuzz", "M") < 0) {
        finding("cannot make a message");
    }
    for (const auto& a : args) {
        std::string why;
        if (ole::failed(bus::encodeValue(m, a, mapper, &why))) {
            std::fprintf(stderr, "kind 0x%04X: %s\n", a.vt, why.c_str());
            finding("a decoded value does not encode again");
        }
    }
    if (sd_bus_message_seal(m, 1, 0) < 0 || sd_bus_message_rewind(m, 1) < 0) {
        finding("cannot seal the message");
    }
    for (const auto& a : args) {
        ole::Variant again;
        ole::variantInit(again);
        ole::Variant store;
        ole::variantInit(store);
        std::string why;
        if (ole::failed(bus::decodeArgument(m, again, store, mapper, &why))) {
            std::fprintf(stderr, "kind 0x%04X: %s\n", a.vt, why.c_str());
            finding("an encoded value does not decode again");
        }
        if (again.vt != a.vt || ((a.vt & vt::kArray) != 0 && elementCount(again) != elementCount(a))) {
            finding("a value changed its kind or size on the way");
        }
        if ((again.vt & vt::kByRef) == 0) {
            ole::variantClear(again);
        }
        ole::variantClear(store);
    }
    sd_bus_message_unref(m);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Connection connection;
    static Target* target = new Target; // lives for the process; objectAt hands out references to it
    const ole::LiveCounts before = ole::liveCounts();
    FuzzedDataProvider in(data, size);

    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(connection.bus, &m, "org.drawlink.Fuzz", kKnownPath, "org.drawlink.Dispatch1",
                                       "Invoke") < 0) {
        finding("cannot make a message");
    }
    Writer writer(m, in);
    bool written = sd_bus_message_open_container(m, 'a', "(qv)") >= 0;
    const int count = in.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; written && i < count; ++i) {
        written = writer.value(0);
    }
    written = written && sd_bus_message_close_container(m) >= 0;
    if (!written || sd_bus_message_seal(m, 1, 0) < 0 || sd_bus_message_rewind(m, 1) < 0) {
        sd_bus_message_unref(m);
        return 0; // a body sd-bus would not have let through either
    }

    // As the server reads an Invoke's arguments: stores stay where they are while more are added.
    OneObjectMapper mapper(target);
    std::vector<ole::Variant> args;
    std::deque<ole::Variant> stores;
    bool decoded = sd_bus_message_enter_container(m, 'a', "(qv)") > 0;
    int r = 0;
    while (decoded && (r = sd_bus_message_at_end(m, 0)) == 0) {
        ole::Variant& store = stores.emplace_back();
        ole::variantInit(store);
        ole::Variant arg;
        ole::variantInit(arg);
        std::string why;
        const ole::Status s = bus::decodeArgument(m, arg, store, mapper, &why);
        if (ole::failed(s)) {
            if (arg.vt != vt::kEmpty || store.vt != vt::kEmpty) {
                finding("a failed decode left a value behind");
            }
            if (why.empty()) {
                finding("a failed decode without a reason");
            }
            decoded = false;
            break;
        }
        args.push_back(arg);
    }
    if (decoded && r > 0) {
        checkRoundTrip(connection.bus, args, mapper);
    }
    for (auto& a : args) {
        if ((a.vt & vt::kByRef) == 0) {
            ole::variantClear(a);
        }
    }
    for (auto& s : stores) {
        ole::variantClear(s);
    }
    sd_bus_message_unref(m);
    if (ole::liveCounts() != before) {
        finding("a string, array or object outlived its message");
    }
    return 0;
}
