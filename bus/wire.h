#pragma once
// The wire form of automation values and of the dispatch interface over D-Bus.
//
// Objects: /org/drawlink/obj/<n> (n = 1, 2, ... never reused within a server's life) with interface
// org.drawlink.Dispatch1:
//   GetIDsOfNames(as names, u locale) -> (ai ids)
//   Invoke(i member, u locale, q flags, a(qv) args, ai namedIds, b wantResult)
//       -> (u status, (qv) result, a(u(qv)) writeBacks, a(os) kinds)
//   Release()                      sent with no reply expected
// `args` is in the order of DispParams (last position first). `writeBacks` holds, for each
// by-reference argument, its index in `args` and the value the referenced variable holds after the call.
// `kinds` names the kind of (at most 64 of) the objects in the reply: objects of one kind answer each
// member name with the same id, so a client need not ask again. A server without kinds sends none.
// The running object: org.drawlink.Running1 GetObject(s classId) -> o, GetObjectWithKind(s) -> (o, s).
// The same objects and interfaces travel over a direct connection to the server (bus/server.h).
//
// A value is (q kind, v payload). The payload's D-Bus type depends on the kind and must match it:
//   Empty 0, Null 1      y (0)
//   I2 2  n    I4 3  i    R4 4  u (the IEEE 754 bits, exact)    R8 5  d    Currency 6  x    Date 7  d
//   String 8             (baq): b = null string, aq = UTF-16 code units (null and "" stay apart)
//   Dispatch 9, Unknown 13   o: the object's path; "/" is the empty reference and never names an object
//   Error 10  u    Bool 11  n (the 16-bit value as it is: 0 or -1)
//   I1 16  y (the bits)    UI1 17  y    UI2 18  q    UI4 19  u    I8 20  x    UI8 21  t
//   Array (0x2000 | E)   (a(iu) a<E>): the bounds (lower bound, count), dimension 1 first, then the
//                        elements in memory order (dimension 1 fastest), each in E's payload type;
//                        E = Variant (12) elements are (qv). No bounds and no elements = a null array.
//   By reference (0x4000 | K): the referenced value, in K's payload type; K = Variant: (qv).
// Decimal and the other kinds do not travel (kBadVarType).
//
// Every object path in a reply gives the calling peer one more reference to that object; every
// Release from it drops one. Paths in arguments give nothing.
//
// Failures travel as D-Bus errors whose first argument is a readable message (GDBus's short call form
// reads a message only from a body of exactly (s): its clients read the reply message; docs/clients.md):
//   org.drawlink.Error.Exception  (s message, u scode, q code, (baq) source, (baq) description,
//                                  (baq) helpFile, u helpContext)   the host raised an exception
//   org.drawlink.Error.Status     (s message, u status, u argumentError)   any other failing status
//   org.drawlink.Error.BadValue   (s message, u status)   a malformed value: kind and payload disagree,
//                                 absurd array bounds, an argument naming no object
// plus the bus's own: UnknownObject (no such path), UnknownMethod, InvalidArgs (wrong signature),
// AccessDenied (the caller is not this user).
//
// The codec below reads and writes sd-bus messages and has no other state: objects are turned into
// paths and back by the caller's ObjectMapper.

#include "ole/dispatch.h"
#include "ole/limits.h"
#include "ole/status.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct sd_bus_message;

namespace bus {

inline constexpr const char* kErrorException = "org.drawlink.Error.Exception";
inline constexpr const char* kErrorStatus = "org.drawlink.Error.Status";
inline constexpr const char* kErrorBadValue = "org.drawlink.Error.BadValue";
inline constexpr const char* kEmptyObjectPath = "/";

// Turns objects into paths (encoding) and paths into objects (decoding).
class ObjectMapper {
public:
    // The path of `object` (never null); an empty string when it cannot travel. On the server this
    // exports the object and counts one reference for the peer.
    virtual std::string pathOf(ole::Unknown* object) = 0;
    // A new reference to the object at `path` (never "/"), or nullptr when the path names none.
    virtual ole::Dispatch* objectAt(const char* path) = 0;

protected:
    ~ObjectMapper() = default;
};

// Appends one value as (qv). Fails with kBadVarType for a kind that does not travel, or with the
// status the mapper's empty path stands for (kInvalidArgument); `why` (optional) says what.
ole::Status encodeValue(sd_bus_message* m, const ole::Variant& value, ObjectMapper& mapper, std::string* why = nullptr);

// Reads one (qv) into `out` (which must be Empty; it stays Empty on failure, nothing leaked).
// By-reference kinds are refused here (see decodeArgument). kBadVarType when kind and payload
// disagree, kInvalidArgument for absurd array bounds or a path naming no object.
ole::Status decodeValue(sd_bus_message* m, ole::Variant& out, ObjectMapper& mapper, std::string* why = nullptr);

// As decodeValue, but a by-reference kind 0x4000|K is accepted: the referenced value is decoded into
// `store` (kind K; for K = Variant the value itself) and `out` becomes 0x4000|K pointing into `store`.
// `store` must outlive `out`; clearing `store` releases what the reference holds.
ole::Status decodeArgument(sd_bus_message* m, ole::Variant& out, ole::Variant& store, ObjectMapper& mapper,
                           std::string* why = nullptr);

// The limits of the bus itself (ole/limits.h, which the Windows edition holds to as well): the daemon
// drops a connection that sends a message past them, so a sender measures first.
inline constexpr std::size_t kMaxMessageBytes = ole::kMaxMessageBytes;
inline constexpr std::size_t kMaxArrayBytes = ole::kMaxArrayBytes;

// What a value takes when encoded, at most (alignment counted as its largest), and the largest single
// array in it (a string's code units are one). Values nested deeper than the codec takes count as 0:
// they fail when encoded.
struct WireSize {
    std::size_t bytes = 0;
    std::size_t largestArray = 0;
};
WireSize wireSize(const ole::Variant& value);

// What a reply's header takes besides its body, at most (serial, names, signature, alignment).
inline constexpr std::size_t kReplyHeaderBytes = 512;

// A reply names the kinds of its first objects only (a result, its write-backs): an array of a million
// entities costs nothing extra, and its elements just look their members up once each.
inline constexpr std::size_t kMaxKindsPerReply = 64;
inline constexpr std::size_t kMaxKindName = 255;

// What the body of an Invoke reply takes at most: the status, the result, every by-reference
// write-back (its position and the referenced value, all in one array of their own) and the kinds.
// Each write-back counts: one past a limit, or many that pass it together, would cost the server its
// bus connection as surely as a large result.
WireSize invokeReplySize(const ole::Variant& result, const std::vector<const ole::Variant*>& writeBacks);
// The refusal's text when a reply whose body takes `size` (wireSize of what it holds, plus its own
// framing) would pass a bus limit; nullopt when it fits.
std::optional<std::string> overBusLimits(const WireSize& size);

// The bytes the body of a received message holds (its values, strings and arrays), read from the start;
// the message is rewound afterwards.
std::size_t messageBytes(sd_bus_message* m);

// The status a failed call stands for, told apart by the error's name (all transport failures share
// errno values); a null name (a local failure without a reply) is kDisconnected. `reply` may be null;
// for the errors of this wire it is read for the status field.
ole::Status statusFromError(const char* errorName, sd_bus_message* reply);

} // namespace bus
