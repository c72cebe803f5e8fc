/*
 * Registers a fresh COM class for each fixture test and drives a separate server process through
 * it, checking that values, objects, exceptions, by-reference writes and failures cross the
 * process boundary as expected. A test that needs the server starts it and attaches by ProgID;
 * teardown then releases the object before the registration, the process and the services go.
 * Calls run either through the project's own client or, with raw VARIANTs, through the system's
 * IDispatch beneath the proxy. Two tests at the end stand outside the fixture: one works on
 * registry keys, the other reads type information from an object served in this process.
 */
#include "automation/errors.h"
#include "automation/invoke.h"
#include "automation/value.h"
#include "com/attach.h"
#include "com/convert.h"
#include "com/proxy.h"
#include "com/server.h"
#include "com/services.h"
#include "ole/guid.h"
#include "ole/limits.h"
#include "ole/safearray.h"
#include "ole/status.h"
#include "ole/string.h"
#include "testsupport/checks.h"
#include "testsupport/com/server_process.h"
#include "testsupport/status_text.h"
#include "testsupport/test_object.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace vt = ole::vt;
namespace st = ole::status;
using automation::AutomationValue;
using automation::CallKind;

// The other builders start from this, so a variant has a defined kind before its payload is set
// and can be handed to variantClear or used as a result slot at once.
ole::Variant empty() {
    ole::Variant v;
    ole::variantInit(v);
    return v;
}

ole::Variant int32(std::int32_t i) {
    ole::Variant v = empty();
    v.vt = vt::kI4;
    v.i4 = i;
    return v;
}

ole::Variant real(double d) {
    ole::Variant v = empty();
    v.vt = vt::kR8;
    v.r8 = d;
    return v;
}

// A null pointer gives a variant of string kind whose str is null, which is not the same as
// text(""), where a string is allocated. The caller owns the result and releases it with
// variantClear.
ole::Variant text(const char* utf8) {
    ole::Variant v = empty();
    v.vt = vt::kString;
    v.str = utf8 == nullptr ? nullptr : ole::allocStringUtf8(utf8);
    return v;
}

// Takes the lower bound first, while SafeArrayBound takes the count first. For example doubles(5,
// {1.0, 2.0}) gives a bound of count 2 and lower bound 5, so its valid indices are 5 and 6. The
// numbers are copied, so the vector may go away afterwards.
ole::Variant doubles(std::int32_t lower, std::vector<double> values) {
    const ole::SafeArrayBound bound{static_cast<std::uint32_t>(values.size()), lower};
    ole::Variant v = empty();
    v.vt = vt::kArray | vt::kR8;
    v.array = ole::safeArrayCreate(vt::kR8, std::span(&bound, 1));
    std::memcpy(v.array->data, values.data(), values.size() * sizeof(double));
    return v;
}

// Deep equality of two values as the program holds them.
bool sameValue(const ole::Variant& a, const ole::Variant& b);

// Two arrays are equal when kind, shape and contents agree; a null array equals only another null
// one. Elements are walked as one flat run whatever the number of dimensions.
bool sameArray(const ole::SafeArray* a, const ole::SafeArray* b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    // Kind and shape must be settled before any element is read: the loop further down takes its
    // count and its way of comparing from a alone and applies them to b.
    if (a->elementKind != b->elementKind || a->bounds.size() != b->bounds.size()) {
        return false;
    }
    for (std::size_t d = 0; d < a->bounds.size(); ++d) {
        // The total count would not be enough. Bounds of 2 and 3 elements and bounds of 3 and 2
        // both hold six, and only this check tells them apart.
        if (a->bounds[d].count != b->bounds[d].count || a->bounds[d].lowerBound != b->bounds[d].lowerBound) {
            return false;
        }
    }
    const std::size_t count = ole::safeArrayElementCount(a);
    for (std::size_t i = 0; i < count; ++i) {
        const char* x = static_cast<const char*>(a->data) + i * a->elementSize;
        const char* y = static_cast<const char*>(b->data) + i * b->elementSize;
        // Variant and string elements hold pointers, so comparing their bytes would compare
        // addresses. Variants go back to sameValue, which also handles an array nested inside an
        // array.
        if (a->elementKind == vt::kVariant) {
            if (!sameValue(*reinterpret_cast<const ole::Variant*>(x), *reinterpret_cast<const ole::Variant*>(y))) {
                return false;
            }
        } else if (a->elementKind == vt::kString) {
            const auto* s = *reinterpret_cast<const ole::AutoString*>(x);
            const auto* t = *reinterpret_cast<const ole::AutoString*>(y);
            // Null is tested apart from the text, because a null string and an empty one count as
            // different here.
            if ((s == nullptr) != (t == nullptr) || ole::stringView(s) != ole::stringView(t)) {
                return false;
            }
        } else if (std::memcmp(x, y, a->elementSize) != 0) {
            // Plain elements are compared by their bits: 0.0 and -0.0 differ, while two NaNs with
            // the same bits are equal.
            return false;
        }
    }
    return true;
}

// The kind is compared first because it decides which payload field is valid. The array flag comes
// next, since an array's kind also carries its element kind and would match none of the scalar
// cases.
bool sameValue(const ole::Variant& a, const ole::Variant& b) {
    if (a.vt != b.vt) {
        return false;
    }
    if ((a.vt & vt::kArray) != 0) {
        return sameArray(a.array, b.array);
    }
    if (a.vt == vt::kString) {
        return (a.str == nullptr) == (b.str == nullptr) && ole::stringView(a.str) == ole::stringView(b.str);
    }
    // A kind without a payload size is equal by its kind alone. Otherwise just the bytes of that
    // kind are compared, 4 for an int32, so leftovers in the wider storage cannot cause a
    // mismatch. This relies on the scalar fields sharing the address of i8.
    const std::size_t size = ole::arrayElementSize(a.vt);
    return size == 0 || std::memcmp(&a.i8, &b.i8, size) == 0;
}

class ComTest : public testsupport::LiveCountsTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(ole::succeeded(com::startServices()));
        m_classId = testsupport::freshClassId();
        // The ProgID carries the digits of the class id, so the two names stay paired and a fresh
        // id also gives a fresh ProgID.
        m_progId = "DrawlinkTest.C" + ole::toHexDigits(m_classId);
        // Registration happens without starting the server, which lets a test look at a class that
        // is registered but not running.
        ASSERT_EQ(com::registerClass(m_progId, m_classId, u"com_test_server.exe"), st::kOk);
    }
    void TearDown() override {
        // The object is released first, while its server still runs and the services are up. A
        // test that never attached has nothing to release here, and the same holds for the server
        // below.
        m_object.reset();
        EXPECT_EQ(com::unregisterClass(m_progId, m_classId), st::kOk);
        m_server.reset();
        com::stopServices();
        testsupport::LiveCountsTest::TearDown();
    }

    // Starts the server and attaches to it; the object is kept in m_object.
    void startAndAttach() {
        // A failed ASSERT leaves this function but not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with a null m_object.
        m_server = std::make_unique<testsupport::TestServerProcess>();
        ASSERT_EQ(m_server->start(m_classId), st::kOk) << m_server->output();
        ole::Dispatch* object = nullptr;
        ASSERT_EQ(com::attachRunningObject(m_progId, &object), st::kOk);
        // The reference handed out by the attach is taken over, so the reset in TearDown is its
        // matching release.
        m_object = ole::Ref<ole::Dispatch>::adopt(object);
    }

    // Calls a method by name on the attached object, with the arguments in their natural order,
    // first one first. Strings and arrays passed in still belong to the caller, which clears them
    // after the call.
    ole::Status call(const char* name, std::vector<ole::Variant> args, ole::Variant* result,
                     ole::ExcepInfo* exception = nullptr) {
        return testsupport::callMember(m_object.get(), name, ole::invoke::kMethod, std::move(args), result, exception);
    }

    AutomationValue target() { return AutomationValue::fromObject(m_object.get()); }

    ole::Guid m_classId;
    std::string m_progId;
    std::unique_ptr<testsupport::TestServerProcess> m_server;
    ole::Ref<ole::Dispatch> m_object;
};

TEST_F(ComTest, A32BitClientReachesThe64BitServersObjectByItsProgId) {
    ASSERT_NO_FATAL_FAILURE(startAndAttach());
    // The real case: this test is a 32-bit program on a 64-bit system, the server a 64-bit one.
    BOOL selfWow64 = FALSE;
    // Both flags start as the opposite of what is expected, so a query that left them untouched
    // would fail the checks below.
    BOOL serverWow64 = TRUE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &selfWow64));
    ASSERT_TRUE(IsWow64Process(m_server->process(), &serverWow64));
    // The pointer size proves a 32-bit build, and running under WOW64 proves a 64-bit system. On
    // such a system a server that is not under WOW64 must be a 64-bit process.
    EXPECT_EQ(sizeof(void*), 4u);
    EXPECT_TRUE(selfWow64);
    EXPECT_FALSE(serverWow64);

    static constexpr automation::CallDescriptor kCount{CallKind::Method, "Count"};
    AutomationValue count;
    automation::InvokeByName(&count, target(), kCount);
    EXPECT_EQ(count.variant().vt, vt::kI4);
    EXPECT_EQ(count.toInt32(), 3);
}

TEST_F(ComTest, AttachFailuresCarryTheSystemsStatusAndText) {
    struct Row {
        const char* name;
        std::string progId;
        ole::Status expected;
    };
    // Registered but not running, and not registered at all (the registration just removed).
    const std::string gone = "DrawlinkTest.Gone" + ole::toHexDigits(m_classId);
    const ole::Guid goneId = testsupport::freshClassId();
    ASSERT_EQ(com::registerClass(gone, goneId, u"none.exe"), st::kOk);
    ASSERT_EQ(com::unregisterClass(gone, goneId), st::kOk);
    // The first row uses the ProgID registered in SetUp. This test starts no server, so the class
    // is known but there is no running object to attach to.
    for (const Row& row : {Row{"registered_not_running", m_progId, st::kOperationUnavailable},
                           Row{"not_registered", gone, st::kInvalidClassString}}) {
        SCOPED_TRACE(row.name);
        // The pointer starts out non-null on purpose: the null check after the call then proves
        // that a failed attach clears its output. The value is never dereferenced.
        ole::Dispatch* object = reinterpret_cast<ole::Dispatch*>(this);
        const ole::Status status = com::attachRunningObject(row.progId, &object);
        EXPECT_EQ(status, row.expected);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(automation::AutomationError(status).what(), testsupport::systemStatusText(status));
    }
}

TEST_F(ComTest, ValuesCrossBothWaysUnchanged) {
    ASSERT_NO_FATAL_FAILURE(startAndAttach());
    struct Row {
        const char* name;
        ole::Variant value;
    };
    ole::Variant flag = empty();
    flag.vt = vt::kBool;
    // Automation's true is -1, with all 16 bits set, rather than 1.
    flag.boolean = -1;
    ole::Variant small = empty();
    small.vt = vt::kI2;
    small.i2 = -4;
    ole::Variant wide = empty();
    wide.vt = vt::kI8;
    // This is -1099511627776, which does not fit in 32 bits, so a value cut down to an int32 on
    // the way would show.
    wide.i8 = -(std::int64_t{1} << 40);
    ole::Variant null = empty();
    null.vt = vt::kNull;
    ole::Variant mixed = empty();
    {
        // The string and the inner array belong to the outer array once they are stored in it, so
        // they are not cleared on their own. The three elements cover a scalar, a string and a
        // nested array in one value.
        const ole::SafeArrayBound bound{3, 0};
        mixed.vt = vt::kArray | vt::kVariant;
        mixed.array = ole::safeArrayCreate(vt::kVariant, std::span(&bound, 1));
        auto* elements = static_cast<ole::Variant*>(mixed.array->data);
        elements[0] = int32(-4);
        elements[1] = text("Arc,Circle");
        elements[2] = doubles(0, {1.5});
    }
    ole::Variant grid = empty();
    {
        // Two dimensions with their own lower bounds: the order of the bounds must survive.
        const std::array<ole::SafeArrayBound, 2> bounds{{{2, 1}, {3, -1}}};
        grid.vt = vt::kArray | vt::kI4;
        grid.array = ole::safeArrayCreate(vt::kI4, bounds);
        // Fills the 2 by 3 elements with 1, 11, 21, 31, 41 and 51. As the numbers are all
        // different, elements that change places are noticed.
        for (int i = 0; i < 6; ++i) {
            static_cast<std::int32_t*>(grid.array->data)[i] = 10 * i + 1;
        }
    }
    // The rows take over what the variants above own. The loop clears each value once through its
    // row, so mixed and grid must not be cleared again under their own names.
    std::vector<Row> rows{{"empty", empty()},
                          {"null", null},
                          {"int32", int32(-2147483647)},
                          {"smallint", small},
                          {"int64", wide},
                          {"double", real(-2.5e-300)},
                          {"boolean", flag},
                          {"cyrillic_text", text("Укажите первую точку: ")},
                          {"empty_text_stays_a_string", text("")},
                          {"point", doubles(0, {50.0, 50.0, 0.0})},
                          {"array_with_lower_bound", doubles(5, {1.0, 2.0})},
                          {"variant_array", mixed},
                          {"two_dimensions", grid}};
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        ole::Variant back = empty();
        EXPECT_EQ(call("Echo", {row.value}, &back), st::kOk);
        EXPECT_TRUE(sameValue(back, row.value));
        // The echoed value is separate from the one sent, so both are released.
        ole::variantClear(back);
        ole::variantClear(row.value);
    }

    // A null string means the empty one; the system's marshaller may hand it over as either.
    ole::Variant back = empty();
    // Checks kind and length instead of calling sameValue, which would tell a null string from an
    // empty one.
    EXPECT_EQ(call("Echo", {text(nullptr)}, &back), st::kOk);
    EXPECT_EQ(back.vt, vt::kString);
    EXPECT_EQ(ole::stringLength(back.str), 0u);
    ole::variantClear(back);
}

TEST_F(ComTest, AnObjectSentBackIsTheSameObjectNotAWrapper) {
    ASSERT_NO_FATAL_FAILURE(startAndAttach());
    ole::Variant child = empty();
    ASSERT_EQ(call("Child", {}, &child), st::kOk);
    ASSERT_EQ(child.vt, vt::kDispatch);
    ASSERT_NE(child.dispatch, nullptr);
    ole::Variant count = empty();
    // Asks for a method or a property get in one call, so the server may treat the member as
    // either.
    EXPECT_EQ(
        testsupport::callMember(child.dispatch, "Count", ole::invoke::kMethod | ole::invoke::kPropertyGet, {}, &count),
        st::kOk);
    EXPECT_EQ(count.i4, 3);

    // Out as the system object it stands for, served as itself by the server, back as the same object.
    ole::Variant echoed = empty();
    ASSERT_EQ(call("Echo", {child}, &echoed), st::kOk);
    ASSERT_EQ(echoed.vt, vt::kDispatch);
    // This must be checked first: two null results would compare equal in the next line and hide a
    // wrapper. Identity is judged by the system objects beneath, not by the two ole::Dispatch
    // pointers, which may differ.
    EXPECT_NE(com::systemDispatchOf(echoed.dispatch), nullptr);
    EXPECT_EQ(com::systemDispatchOf(echoed.dispatch), com::systemDispatchOf(child.dispatch));
    ole::variantClear(echoed);
    ole::variantClear(child);
}

TEST_F(ComTest, AHostExceptionKeepsEveryFieldOfTheRecord) {
    ASSERT_NO_FATAL_FAILURE(startAndAttach());
    ole::ExcepInfo info;
    ole::Variant result = empty();
    // The text ends in a full stop and a line break so that both views of it can be checked: the
    // raw record keeps them, while the client's exception below drops all three characters.
    ole::Variant description = text("Точка вне чертежа.\r\n");
    EXPECT_EQ(call("Raise", {description}, &result, &info), st::kException);
    ole::variantClear(description);
    EXPECT_EQ(result.vt, vt::kEmpty);
    EXPECT_EQ(info.scode, testsupport::kRaisedStatus);
    EXPECT_EQ(ole::utf16ToUtf8(ole::stringView(info.source)), "TestObject");
    EXPECT_EQ(ole::utf16ToUtf8(ole::stringView(info.description)), "Точка вне чертежа.\r\n");
    EXPECT_EQ(ole::utf16ToUtf8(ole::stringView(info.helpFile)), "testobject.hlp");
    EXPECT_EQ(info.helpContext, 4711u);
    // The record holds strings of its own, which are released here after the last check has read
    // them.
    ole::clearExcepInfo(info);

    // As the client sees it: a host exception with the trimmed description.
    static constexpr automation::ArgumentKind kText[] = {automation::ArgumentKind::Text};
    static constexpr automation::CallDescriptor kRaise{CallKind::Method, "Raise", kText};
    try {
        // The null first argument means that no result is wanted. Getting past this line is itself
        // a failure, since the call has to throw.
        automation::InvokeByName(nullptr, target(), kRaise, {"Точка вне чертежа.\r\n"});
        ADD_FAILURE() << "no host exception";
    } catch (const automation::HostException& e) {
        EXPECT_STREQ(e.what(), "Точка вне чертежа");
        EXPECT_EQ(e.status(), testsupport::kRaisedStatus);
        EXPECT_EQ(e.source(), "TestObject");
        EXPECT_EQ(e.helpFile(), "testobject.hlp");
        EXPECT_EQ(e.helpContext(), 4711u);
    }
}

TEST_F(ComTest, ByReferenceArgumentsGetWhatTheServerWrote) {
    ASSERT_NO_FATAL_FAILURE(startAndAttach());
    std::int32_t counter = 5;
    ole::Variant counterRef = empty();
    // The variant refers to the local counter and owns nothing, so it needs no clearing. The
    // server adds 1000, and the new value must show up in the local variable: 5 becomes 1005.
    counterRef.vt = vt::kByRef | vt::kI4;
    counterRef.pi4 = &counter;
    EXPECT_EQ(call("Increment", {counterRef}, nullptr), st::kOk);
    EXPECT_EQ(counter, 1005);

    // Here the reference is to a whole variant, whose kind the server could change as well. That
    // is why the kind is checked along with the number, 7 becoming 1007.
    ole::Variant held = int32(7);
    ole::Variant heldRef = empty();
    heldRef.vt = vt::kByRef | vt::kVariant;
    heldRef.pvar = &held;
    EXPECT_EQ(call("Increment", {heldRef}, nullptr), st::kOk);
    EXPECT_EQ(held.vt, vt::kI4);
    EXPECT_EQ(held.i4, 1007);

    // An object variable that held an object: the old one is released, the new one is a live proxy.
    ole::Variant first = empty();
    ASSERT_EQ(call("Child", {}, &first), st::kOk);
    // The reference held by first passes to this variable. The call releases it when it puts the
    // new object in place, so first is not cleared afterwards and its pointer serves below only as
    // an address to compare.
    ole::Dispatch* object = first.dispatch;
    ole::Variant objectRef = empty();
    objectRef.vt = vt::kByRef | vt::kDispatch;
    objectRef.pdispatch = &object;
    EXPECT_EQ(call("Replace", {objectRef}, nullptr), st::kOk);
    ASSERT_NE(object, nullptr);
    EXPECT_NE(object, first.dispatch);
    ole::Variant count = empty();
    EXPECT_EQ(testsupport::callMember(object, "Count", ole::invoke::kMethod | ole::invoke::kPropertyGet, {}, &count),
              st::kOk);
    EXPECT_EQ(count.i4, 3);
    // The object written back came with a reference that now belongs to this test.
    object->release();

    ole::Variant point = doubles(0, {1.0, -2.0, 0.5});
    ole::Variant pointRef = empty();
    pointRef.vt = vt::kByRef | vt::kVariant;
    pointRef.pvar = &point;
    // Each coordinate is multiplied by the second argument: 1.0, -2.0, 0.5 become 2.0, -4.0, 1.0.
    // These numbers are exact in binary, so the bitwise comparison in sameValue is enough.
    EXPECT_EQ(call("Scale", {pointRef, real(2.0)}, nullptr), st::kOk);
    ole::Variant scaled = doubles(0, {2.0, -4.0, 1.0});
    EXPECT_TRUE(sameValue(point, scaled));
    ole::variantClear(point);
    ole::variantClear(scaled);
}

// A script engine passes an array variable as a reference to a variable that itself refers to the
// script's own array (VBScript: 0x400C holding 0x600C). The server reads through both references, and
// what it writes back goes into that same array, element by element (the script may not let it go).
TEST_F(ComTest, AScriptEnginesArrayVariableIsReadAndWrittenThroughItsReference) {
    ASSERT_NO_FATAL_FAILURE(startAndAttach());
    // The test calls the system's object directly, past the project's own argument conversion on
    // the client side. The pointer is used without being released here; m_object has to stay alive
    // meanwhile.
    IDispatch* system = com::detail::proxyTarget(m_object.get());
    ASSERT_NE(system, nullptr);
    // GetIDsOfNames takes pointers to writable text, so the literal is copied first. The check is
    // an EXPECT because an ASSERT cannot be used in a function that returns a value.
    const auto idOf = [system](const wchar_t* name) {
        std::wstring copy(name);
        LPOLESTR names[] = {copy.data()};
        DISPID id = 0;
        EXPECT_EQ(system->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        return id;
    };
    struct Row {
        const char* name;
        VARTYPE element;
    };
    for (const Row& row : {Row{"variants", VT_VARIANT}, Row{"doubles", VT_R8}}) {
        SCOPED_TRACE(row.name);
        SAFEARRAYBOUND bound{3, 0};
        SAFEARRAY* own = SafeArrayCreate(row.element, 1, &bound);
        ASSERT_NE(own, nullptr);
        const double values[] = {1.0, -2.0, 0.5};
        for (LONG i = 0; i < 3; ++i) {
            VARIANT element;
            VariantInit(&element);
            element.vt = VT_R8;
            element.dblVal = values[i];
            // SafeArrayPutElement wants the address of the whole VARIANT for an array of variants,
            // but the address of the bare number for an array of doubles. SafeArrayGetElement
            // further down follows the same rule.
            ASSERT_EQ(SafeArrayPutElement(own, &i,
                                          row.element == VT_VARIANT ? static_cast<void*>(&element)
                                                                    : static_cast<void*>(&element.dblVal)),
                      S_OK);
        }
        VARIANT variable;
        VariantInit(&variable);
        // The variable points at own without owning the array, so it is never cleared;
        // SafeArrayDestroy at the end of the loop frees the array. For the doubles the kind is
        // 0x6005, and the outer reference is 0x400C in both rows.
        variable.vt = VT_ARRAY | VT_BYREF | row.element;
        variable.pparray = &own;
        VARIANT reference;
        VariantInit(&reference);
        reference.vt = VT_BYREF | VT_VARIANT;
        reference.pvarVal = &variable;

        VARIANT echoed;
        VariantInit(&echoed);
        DISPPARAMS one{&reference, nullptr, 1, 0};
        ASSERT_EQ(system->Invoke(idOf(L"Echo"), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &one, &echoed, nullptr,
                                 nullptr),
                  S_OK);
        // The result comes back as an array by value, without the by-reference flag, and is a
        // separate array to be cleared here.
        EXPECT_EQ(echoed.vt, VT_ARRAY | row.element);
        VariantClear(&echoed);

        // Only the doubles are scaled. The variants row checks that an array which is merely read
        // keeps its contents.
        if (row.element == VT_R8) {
            VARIANT args[2];
            VariantInit(&args[0]);
            args[0].vt = VT_R8;
            args[0].dblVal = 2.0;
            args[1] = reference; // the first argument is the last of the list
            DISPPARAMS two{args, nullptr, 2, 0};
            ASSERT_EQ(system->Invoke(idOf(L"Scale"), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &two, nullptr,
                                     nullptr, nullptr),
                      S_OK);
        }
        EXPECT_EQ(variable.vt, VT_ARRAY | VT_BYREF | row.element) << "the variable still refers to the script's array";
        EXPECT_EQ(*variable.pparray, own);
        // The doubles must now hold 2.0, -4.0 and 1.0, the variants still 1.0, -2.0 and 0.5.
        const double factor = row.element == VT_R8 ? 2.0 : 1.0;
        for (LONG i = 0; i < 3; ++i) {
            VARIANT element;
            VariantInit(&element);
            double number = 0;
            ASSERT_EQ(SafeArrayGetElement(own, &i,
                                          row.element == VT_VARIANT ? static_cast<void*>(&element)
                                                                    : static_cast<void*>(&number)),
                      S_OK);
            EXPECT_EQ(row.element == VT_VARIANT ? element.dblVal : number, values[i] * factor) << i;
            VariantClear(&element);
        }
        SafeArrayDestroy(own);
    }
}

TEST_F(ComTest, FailuresOfTheServerReachTheClientAsTheyAre) {
    ASSERT_NO_FATAL_FAILURE(startAndAttach());
    // The status is above the int32 maximum, so it travels as a negative argument with the same
    // bits and is compared as unsigned on return.
    EXPECT_EQ(call("Fail", {int32(static_cast<std::int32_t>(0x80040222))}, nullptr), 0x80040222u);

    static constexpr automation::CallDescriptor kNope{CallKind::Method, "GetPoint"};
    EXPECT_THROW_MSG(automation::InvokeByName(nullptr, target(), kNope), automation::AutomationError,
                     "Method 'GetPoint' not supported by automation object");
}

// A text longer than the bus carries (ole/limits.h) is refused where it crosses the system's edge, at
// both ends, as the Linux edition's wire refuses it; a text at the limit passes. The server is reached
// with the system's own IDispatch, as a client that is not ours calls it.
TEST_F(ComTest, ATextPastTheBusLimitIsRefusedAtBothEnds) {
    ASSERT_NO_FATAL_FAILURE(startAndAttach());
    IDispatch* system = com::detail::proxyTarget(m_object.get());
    ASSERT_NE(system, nullptr);
    OLECHAR logName[] = L"Log";
    LPOLESTR names[] = {logName};
    DISPID log = 0;
    ASSERT_EQ(system->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &log), S_OK);
    struct Row {
        const char* name;
        std::size_t units;
        HRESULT expected;
    };
    // The first two rows sit on either side of the limit, so a bound that is off by one shows up.
    // The last is far beyond it, 100 million bytes of text.
    const Row rows[] = {{"at the limit", ole::kMaxTextUnits, S_OK},
                        {"one unit past it", ole::kMaxTextUnits + 1, E_INVALIDARG},
                        {"fifty million units", 50'000'000, E_INVALIDARG}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VARIANT arg;
        VariantInit(&arg);
        arg.vt = VT_BSTR;
        // With a null source the string is allocated at its full length but its characters are not
        // set, so they are filled before the call.
        arg.bstrVal = SysAllocStringLen(nullptr, static_cast<UINT>(row.units));
        ASSERT_NE(arg.bstrVal, nullptr);
        std::fill_n(arg.bstrVal, row.units, L'x');
        DISPPARAMS params{&arg, nullptr, 1, 0};
        EXPECT_EQ(
            system->Invoke(log, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            row.expected);
        VariantClear(&arg);
    }
    // The object was called with the text that fits alone.
    ole::Variant logged = empty();
    ASSERT_EQ(call("ReadLog", {}, &logged), st::kOk);
    EXPECT_EQ(ole::stringLength(logged.str), ole::kMaxTextUnits);
    ole::variantClear(logged);

    // A result past the limit is refused by the server's side, one at it arrives whole.
    ole::Variant back = empty();
    // Repeat returns a text of the requested length, so a small argument tests the limit on the
    // way back. The refused call leaves back empty, which allows the next call to use it without
    // clearing it.
    EXPECT_EQ(call("Repeat", {int32(static_cast<std::int32_t>(ole::kMaxTextUnits + 1))}, &back), st::kInvalidArgument);
    EXPECT_EQ(back.vt, vt::kEmpty);
    ASSERT_EQ(call("Repeat", {int32(static_cast<std::int32_t>(ole::kMaxTextUnits))}, &back), st::kOk);
    EXPECT_EQ(ole::stringLength(back.str), ole::kMaxTextUnits);
    ole::variantClear(back);

    // This edition's own client refuses such a text before it sends anything.
    ole::Variant tooLong = empty();
    tooLong.vt = vt::kString;
    tooLong.str = ole::allocString(std::u16string(ole::kMaxTextUnits + 1, u'x'));
    EXPECT_EQ(call("Log", {tooLong}, nullptr), st::kInvalidArgument);
    // A refused argument still belongs to the test.
    ole::variantClear(tooLong);
}

TEST_F(ComTest, AKilledServerGivesTheSystemsStatusAndText) {
    ASSERT_NO_FATAL_FAILURE(startAndAttach());
    m_server->kill();
    static constexpr automation::CallDescriptor kCount{CallKind::Method, "Count"};
    // Starts as the number 1, so that the check at the end proves a failed call empties its result
    // instead of leaving the old value.
    AutomationValue count = AutomationValue::fromInt32(1);
    try {
        automation::InvokeByName(&count, target(), kCount);
        ADD_FAILURE() << "the call reached a killed server";
    } catch (const automation::AutomationError& e) {
        // The error may come without a status, so its presence is checked before it is read.
        ASSERT_TRUE(e.status().has_value());
        const ole::Status status = *e.status();
        // What COM says about a server that is gone: unavailable, call failed, disconnected or died.
        EXPECT_TRUE(status == st::kServerUnavailable || status == st::kCallFailed || status == st::kDisconnected ||
                    status == st::kServerDied)
            << std::hex << status;
        EXPECT_EQ(e.what(), testsupport::systemStatusText(status));
    }
    EXPECT_EQ(count.variant().vt, vt::kEmpty);
}

// The default value of a registry key as an installer or registerClass wrote it ("" when absent).
std::wstring machineDefault(const std::wstring& key, REGSAM view) {
    // The size is given in bytes, 520 for 260 characters. A value that does not fit makes the read
    // fail and is returned as "", just like an absent one.
    wchar_t value[260] = {};
    DWORD bytes = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, RRF_RT_REG_SZ | view, nullptr, value, &bytes) !=
        ERROR_SUCCESS) {
        return {};
    }
    return value;
}

// Widens byte by byte, which is right for ASCII alone; the ProgIDs and class ids passed here
// contain nothing else.
std::wstring wideOf(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// An installer registered the class for the machine; the host registers itself for its run and removes
// only what it wrote, so the installed registration (its local server) is there for the next start.
TEST(ComRegistration, AnInstalledClassOutlivesARunThatRegisteredItself) {
    const ole::Guid id = testsupport::freshClassId();
    const std::string progId = "DrawlinkTest.Installed" + ole::toHexDigits(id);
    const std::wstring progKey = L"Software\\Classes\\" + wideOf(progId);
    const std::wstring serverKey = L"Software\\Classes\\CLSID\\" + wideOf(ole::toString(id)) + L"\\LocalServer32";
    // Plays the installer: two default values, the ProgID's class id and the class's server, are
    // written in both registry views. This needs the right to write to the machine's part of the
    // registry.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        for (const auto& [key, value] : {std::pair{progKey + L"\\CLSID", wideOf(ole::toString(id))},
                                         std::pair{serverKey, std::wstring(L"installed.exe")}}) {
            HKEY handle = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr,
                                      &handle, nullptr),
                      ERROR_SUCCESS);
            // A REG_SZ size is in bytes and includes the terminator: "installed.exe" has 13
            // characters, so 28 bytes are written.
            RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
            RegCloseKey(handle);
        }
    }

    // Starts as a value other than the expected one, so the check shows that registerClass
    // reported where it wrote.
    com::ClassRoots written = com::ClassRoots::All;
    ASSERT_EQ(com::registerClass(progId, id, u"run.exe", &written), st::kOk);
    EXPECT_EQ(written, com::ClassRoots::User) << "the machine's classes show it already";
    EXPECT_EQ(machineDefault(serverKey, KEY_WOW64_64KEY), L"installed.exe");
    // Passing back what was written limits the removal to the run's own keys. The loop below
    // confirms that the machine's keys survived.
    ASSERT_EQ(com::unregisterClass(progId, id, written), st::kOk);
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        EXPECT_EQ(machineDefault(serverKey, view), L"installed.exe") << "view " << view;
        EXPECT_EQ(machineDefault(progKey + L"\\CLSID", view), wideOf(ole::toString(id))) << "view " << view;
    }

    // The installer's removal; then a run with no installed class leaves nothing behind either.
    ASSERT_EQ(com::unregisterClass(progId, id), st::kOk);
    // The roots are reported afresh by this call. With the installed class gone they may differ
    // from the first run, so the removal must use the new value.
    ASSERT_EQ(com::registerClass(progId, id, u"run.exe", &written), st::kOk);
    ASSERT_EQ(com::unregisterClass(progId, id, written), st::kOk);
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        EXPECT_EQ(machineDefault(serverKey, view), L"") << "view " << view;
        EXPECT_EQ(machineDefault(progKey + L"\\CLSID", view), L"") << "view " << view;
    }
}

// A kind's member table as the system's type information, read back through ITypeInfo as a client
// that is not ours reads it: one function per invoke kind, a put taking the value last.
TEST(ComTypeInformation, AMemberTableIsServedAsTheSystemsTypeInformation) {
    // The outcome is kept so that the services are stopped at the end only if this start
    // succeeded.
    const bool started = ole::succeeded(com::startServices());
    // Static, so the pointers that the type source hands out remain valid after the test returns.
    static const ole::TypeDescription layer{
        "Layer",
        "a layer",
        {{1, "Name", ole::invoke::kPropertyGet | ole::invoke::kPropertyPut, {}, vt::kString, "its name"},
         {2,
          "Move",
          ole::invoke::kMethod,
          {{"from", vt::kArray | vt::kR8, ole::Optional::No}, {"to", vt::kByRef | vt::kVariant, ole::Optional::Yes}},
          vt::kVoid,
          "moves it"}}};
    ole::Ref<ole::Dispatch> typed = ole::Ref<ole::Dispatch>::adopt(new testsupport::TestObject);
    ole::Ref<ole::Dispatch> other = ole::Ref<ole::Dispatch>::adopt(new testsupport::TestObject);
    // The source captures typed by reference and gives a table for that object alone. It has to be
    // replaced before typed goes out of scope, which the empty source near the end does.
    com::setTypeSource([&](ole::Dispatch* object) { return object == typed.get() ? &layer : nullptr; });

    IDispatch* served = com::serveObject(typed.get());
    // Starts at a value that neither object should report, so an untouched output would be
    // noticed.
    UINT count = 7;
    ASSERT_EQ(served->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(served->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), S_OK);
    ASSERT_NE(info, nullptr);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    // Copied out because the attributes may not be read after they have been released.
    const UINT functions = attributes->cFuncs;
    info->ReleaseTypeAttr(attributes);

    struct Function {
        MEMBERID id;
        INVOKEKIND kind;
        std::vector<VARTYPE> params;
        VARTYPE result;
        std::wstring name;
        bool operator==(const Function&) const = default;
    };
    std::vector<Function> read;
    // The table has two members but three functions result, because Name allows both a get and a
    // put and each becomes a function of its own under the same id.
    for (UINT f = 0; f < functions; ++f) {
        FUNCDESC* description = nullptr;
        ASSERT_EQ(info->GetFuncDesc(f, &description), S_OK);
        Function one{description->memid, description->invkind, {}, description->elemdescFunc.tdesc.vt, {}};
        for (SHORT p = 0; p < description->cParams; ++p) {
            one.params.push_back(description->lprgelemdescParam[p].tdesc.vt);
        }
        BSTR names[1] = {};
        UINT got = 0;
        // There is room for one name, so just the member's own name is returned and the parameter
        // names are left out.
        EXPECT_EQ(info->GetNames(description->memid, names, 1, &got), S_OK);
        one.name = got == 1 ? names[0] : L"";
        SysFreeString(names[0]);
        info->ReleaseFuncDesc(description);
        read.push_back(one);
    }
    // The put has no declared parameters in the table, yet it takes a string here: the property's
    // value type becomes its last parameter and its result is void.
    const std::vector<Function> expected = {
        {1, INVOKE_PROPERTYGET, {}, VT_BSTR, L"Name"},
        {1, INVOKE_PROPERTYPUT, {VT_BSTR}, VT_VOID, L"Name"},
        {2, INVOKE_FUNC, {VT_ARRAY | VT_R8, VT_BYREF | VT_VARIANT}, VT_VOID, L"Move"},
    };
    EXPECT_TRUE(read == expected) << read.size() << " functions";
    OLECHAR moveName[] = L"Move";
    LPOLESTR names[] = {moveName};
    MEMBERID move = 0;
    EXPECT_EQ(info->GetIDsOfNames(names, 1, &move), S_OK);
    EXPECT_EQ(move, 2);

    // Made once per table: another object of the kind gets the same type information.
    IDispatch* again = com::serveObject(typed.get());
    ITypeInfo* second = nullptr;
    ASSERT_EQ(again->GetTypeInfo(0, LOCALE_USER_DEFAULT, &second), S_OK);
    // Comparing addresses is meaningful because info is still held, so its memory cannot have been
    // reused for a new object.
    EXPECT_EQ(second, info);
    second->Release();
    again->Release();
    // One type information means that 0 is the only valid index.
    EXPECT_EQ(served->GetTypeInfo(1, LOCALE_USER_DEFAULT, &second), DISP_E_BADINDEX);
    info->Release();
    served->Release();

    // An object without a table has none.
    IDispatch* untyped = com::serveObject(other.get());
    ASSERT_EQ(untyped->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(untyped->GetTypeInfo(0, LOCALE_USER_DEFAULT, &second), DISP_E_BADINDEX);
    untyped->Release();
    com::setTypeSource({});
    if (started) {
        com::stopServices();
    }
}

} // namespace
