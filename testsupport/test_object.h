#pragma once
// A dispatch object for testing the wire without drawhost. Members (names match case-insensitively):
//   Echo(v)            -> a copy of v (by-reference arguments are followed)
//   Child()            -> a new TestObject
//   Self()             -> this object
//   Touch(ref v)       leaves the referenced variable as it is (its value travels back unchanged)
//   Increment(ref i4)  adds 1000 to a referenced 32-bit integer (or to a Variant holding one)
//   Replace(ref obj)   puts a new TestObject into a referenced object variable (or Variant)
//   Scale(ref arr, d)  replaces a referenced Double array (or Variant holding one) by a scaled copy
//   Raise(s)           raises a host exception: description s, source "TestObject", help file
//                      "testobject.hlp", help context 4711, status kRaisedStatus
//   Fail(i4)           returns that status
//   Wait(i4 ms)        runs the nested loop for ms milliseconds, then returns ms
//   Hang()             writes "hanging" to standard output and runs the nested loop until its caller
//                      is gone (then returns kCancelled)
//   Count              property read: 3
//   Log(s), ReadLog()  appends to / reads the process's call log (entries joined by ',')
//   Repeat(i4 n)       -> a text of n code units "x" (replies as large as the bus takes, and larger)
//   Fill(ref v, i4 n)  puts a text of n code units "x" into a referenced Variant (write-backs as large)

#include "ole/object.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

constexpr ole::Status kRaisedStatus = 0x80040201;

// What the long members need from the process that serves them.
struct TestHost {
    // Runs the host's nested loop until `done` returns true.
    std::function<void(const std::function<bool()>& done)> nestedLoop;
    // Whether the caller of the call being served is still there.
    std::function<bool()> callerPresent;
};

class TestObject final : public ole::RefCounted<ole::Dispatch> {
public:
    explicit TestObject(TestHost* host = nullptr) : m_host(host) {}

    // How many lookups the process's TestObjects have answered.
    static std::uint64_t lookupsServed();

    ole::Status getIDsOfNames(const ole::Guid& iid, const ole::OleChar* const* names, std::uint32_t count,
                              ole::LocaleId locale, ole::DispId* ids) override;
    ole::Status invoke(ole::DispId member, const ole::Guid& iid, ole::LocaleId locale, std::uint16_t flags,
                       ole::DispParams& params, ole::Variant* result, ole::ExcepInfo* exception,
                       std::uint32_t* argumentError) override;

private:
    TestHost* m_host;
};

// A late-bound call for tests: looks `name` up and invokes it with `args` given in parameter order
// (the list is reversed for the dispatch interface). `result` may be null.
ole::Status callMember(ole::Dispatch* object, const char* name, std::uint16_t flags, std::vector<ole::Variant> args,
                       ole::Variant* result, ole::ExcepInfo* exception = nullptr);

} // namespace testsupport
