/*
 * Exercises the value layer under the automation calls: status texts, string conversion, arrays,
 * variants, output references and identifiers. Much of it is about ownership: strings, arrays and
 * objects are made by hand, copied, moved or nested, and then have to be given back exactly once.
 * Tests on the OleTest fixture have the live counts compared around them, so a missing free fails
 * even when the checks in the body pass. Conversions and identifiers are compared with literal
 * results, including malformed input.
 */
#include "ole/dispatch.h"
#include "ole/guid.h"
#include "ole/live.h"
#include "ole/object.h"
#include "ole/safearray.h"
#include "ole/status.h"
#include "ole/string.h"
#include "ole/variant.h"
#include "testsupport/status_text.h"

#include <gtest/gtest.h>

namespace {

class OleTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(ole::liveCounts(), m_before) << "a string, array or object leaked"; }

private:
    // GoogleTest builds a new fixture object for each test, so this snapshot is taken before the
    // body runs. TearDown compares after the body has returned, when its local variables are gone.
    ole::LiveCounts m_before = ole::liveCounts();
};

struct MessageRow {
    const char* name;
    // Null stands for a status the system has no text for, which leads to the numbered fallback.
    const char* description;
    const char* expected;
};

class StatusMessageRule : public ::testing::TestWithParam<MessageRow> {};

TEST_P(StatusMessageRule, TrimsTrailingControlCharactersAndFullStops) {
    const auto& row = GetParam();
    // The status shows up in the result just when the description is unusable; it is then printed
    // as eight hex digits. Otherwise the text alone decides, cut back from its end until a
    // character that is neither a stop, a blank nor a control character remains.
    EXPECT_EQ(ole::statusMessageFrom(0x8004ABCD, row.description), row.expected);
}

// The two sides of the length limit: 255 characters are kept whole, 256 count as no description.
// The rows store bare pointers into these strings, so they are constants at namespace scope that
// outlive the tests.
const std::string kLongDescription(256, 'x');
const std::string kFittingDescription(255, 'y');

INSTANTIATE_TEST_SUITE_P(
    Rows, StatusMessageRule,
    ::testing::Values(MessageRow{"full_stop_and_line_break", "Invalid class string.\r\n", "Invalid class string"},
                      MessageRow{"several_stops_and_blanks", "Done.. \t. \n", "Done"},
                      MessageRow{"keeps_inner_stops", "a.b c", "a.b c"},
                      MessageRow{"no_description", nullptr, "OLE error 8004ABCD"},
                      MessageRow{"exactly_fits_buffer", kFittingDescription.c_str(), kFittingDescription.c_str()},
                      MessageRow{"too_long_counts_as_none", kLongDescription.c_str(), "OLE error 8004ABCD"}),
    [](const auto& row) { return std::string(row.param.name); });

// The one case-insensitive compare of the tree: ASCII letters only, everything else exact.
TEST(AsciiNoCase, FoldsAsciiLettersAndNothingElse) {
    struct Row {
        const char* a;
        const char* b;
        bool equal;
    };
    // The last row guards against folding by bit mask: '@' and '`' are 0x40 and 0x60, '[' and '{'
    // are 0x5B and 0x7B, so each pair differs by 0x20 just as 'A' and 'a' do, yet neither is a
    // letter.
    for (const Row& row :
         {Row{"GetPoint", "getpoint", true}, Row{"ModelSpace", "MODELSPACE", true}, Row{"A", "B", false},
          Row{"Set", "Sets", false}, Row{"", "", true}, Row{"Ärger", "ärger", false}, Row{"@[", "`{", false}}) {
        SCOPED_TRACE(std::string(row.a) + " / " + row.b);
        EXPECT_EQ(ole::equalsAsciiNoCase(std::string_view(row.a), std::string_view(row.b)), row.equal);
        // The UTF-16 overload has to agree with the UTF-8 one on the same rows.
        EXPECT_EQ(ole::equalsAsciiNoCase(ole::utf8ToUtf16(row.a), ole::utf8ToUtf16(row.b)), row.equal);
    }
}

// The one writer of output arguments: what the variable held is released, the value moves in.
TEST(WriteReferenced, ReplacesTheVariableOrRefusesAValueOfAnotherKind) {
    namespace vt = ole::vt;
    // This is a plain TEST without the fixture, so the counts are compared by hand at the end.
    const ole::LiveCounts before = ole::liveCounts();
    ole::AutoString text = ole::allocStringUtf8("old");
    ole::Variant toText{};
    toText.vt = vt::kByRef | vt::kString;
    toText.pstr = &text;
    ole::Variant value{};
    value.vt = vt::kString;
    value.str = ole::allocStringUtf8("new");
    EXPECT_EQ(ole::writeReferenced(toText, value), ole::status::kOk);
    EXPECT_EQ(ole::stringView(text), u"new");
    EXPECT_EQ(value.vt, vt::kEmpty) << "the value moved into the variable";

    std::int32_t number = 1;
    ole::Variant toNumber{};
    toNumber.vt = vt::kByRef | vt::kI4;
    toNumber.pi4 = &number;
    // A double offered to a 32-bit integer variable: nothing is converted, the variable keeps 1
    // and the caller keeps the 2.5, which is used again further down.
    ole::Variant wrong{};
    wrong.vt = vt::kR8;
    wrong.r8 = 2.5;
    EXPECT_EQ(ole::writeReferenced(toNumber, wrong), ole::status::kTypeMismatch);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(wrong.vt, vt::kR8) << "a refused value stays with the caller";
    ole::Variant right{};
    right.vt = vt::kI4;
    right.i4 = 7;
    EXPECT_EQ(ole::writeReferenced(toNumber, right), ole::status::kOk);
    EXPECT_EQ(number, 7);

    // The variable is itself a Variant holding a text. The write has to free that text before the
    // double takes its place.
    ole::Variant held{};
    held.vt = vt::kString;
    held.str = ole::allocStringUtf8("held");
    ole::Variant toVariant{};
    toVariant.vt = vt::kByRef | vt::kVariant;
    toVariant.pvar = &held;
    EXPECT_EQ(ole::writeReferenced(toVariant, wrong), ole::status::kOk) << "a Variant variable takes any kind";
    EXPECT_EQ(held.vt, vt::kR8);
    // The target's type lacks the by-reference flag, so there is no variable to write to.
    EXPECT_EQ(ole::writeReferenced(right, wrong), ole::status::kInvalidArgument) << "not a reference";
    // At this point `text` owns the one string left, "new". The counts match only if the writes
    // above freed "old" and "held".
    ole::freeString(text);
    EXPECT_EQ(ole::liveCounts(), before) << "the replaced texts were freed";
}

TEST(StatusMessage, UnknownStatusIsNamedInUpperCaseHex) {
    EXPECT_EQ(ole::statusMessage(0x8BADF00D), "OLE error 8BADF00D");
    // Status 5 is also a system error number, which Windows describes.
    EXPECT_EQ(ole::statusMessage(0x00000005), testsupport::expectedStatusText(0x00000005, "OLE error 00000005"));
}

TEST(StatusMessage, EveryStatusTheServicesRaiseHasADescription) {
    for (ole::Status s :
         {ole::status::kInvalidClassString, ole::status::kOperationUnavailable, ole::status::kDisconnected,
          ole::status::kServerUnavailable, ole::status::kUnknownName, ole::status::kException,
          ole::status::kParamNotFound, ole::status::kAccessDenied, ole::status::kWrongServerIdentity}) {
        const std::string text = ole::statusMessage(s);
#ifdef _WIN32
        // The system's table decides; where it has nothing (Wine, for several of these) the rule's text.
        EXPECT_EQ(text, testsupport::systemStatusText(s));
#else
        EXPECT_FALSE(text.empty());
        // The numbered fallback would mean that the status has no description of its own.
        EXPECT_EQ(text.find("OLE error"), std::string::npos) << text;
        EXPECT_NE(text.back(), '.');
#endif
    }
}

TEST_F(OleTest, Utf8AndUtf16ConvertExactlyWithCyrillicIntact) {
    const std::string prompt = "Укажите первую точку: ";
    const std::u16string wide = ole::utf8ToUtf16(prompt);
    // The 18 Cyrillic letters take two bytes each in UTF-8 but one unit in UTF-16, so 40 bytes
    // become 22 units.
    EXPECT_EQ(wide.size(), 22u);
    EXPECT_EQ(wide[0], u'У');
    EXPECT_EQ(ole::utf16ToUtf8(wide), prompt);
    // A character above U+FFFF: four bytes become a surrogate pair and must join into the same
    // four bytes again.
    EXPECT_EQ(ole::utf16ToUtf8(ole::utf8ToUtf16("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");
}

TEST_F(OleTest, InvalidInputBecomesReplacementCharacters) {
    // The literal is split because a hex escape runs on as long as hex digits follow; in one
    // piece, "\xFFb" would be a single escape.
    EXPECT_EQ(ole::utf8ToUtf16("a\xFF"
                               "b"),
              u"a\uFFFDb");
    // A malformed sequence is replaced as a whole and not byte by byte: ED A0 80 gives one U+FFFD
    // in front of the x.
    EXPECT_EQ(ole::utf8ToUtf16("\xD0"), u"\uFFFD");           // truncated sequence
    EXPECT_EQ(ole::utf8ToUtf16("\xC0\x80"), u"\uFFFD");       // overlong NUL
    EXPECT_EQ(ole::utf8ToUtf16("\xED\xA0\x80x"), u"\uFFFDx"); // encoded surrogate
    // A high surrogate without its partner; EF BF BD is U+FFFD in UTF-8.
    EXPECT_EQ(ole::utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST_F(OleTest, StringsCarryTheirLengthAndNullIsEmpty) {
    ole::AutoString s = ole::allocStringUtf8("Arc");
    EXPECT_EQ(ole::stringLength(s), 3u);
    // The stored length of 3 leaves out the terminator, but a zero unit still follows the text.
    EXPECT_EQ(s[3], u'\0');
    EXPECT_EQ(ole::stringView(s), u"Arc");
    ole::AutoString copy = ole::copyString(s);
    // The copy is a separate allocation, so both strings have to be freed.
    EXPECT_NE(copy, s);
    ole::freeString(s);
    ole::freeString(copy);
    EXPECT_EQ(ole::stringLength(nullptr), 0u);
    EXPECT_TRUE(ole::stringView(nullptr).empty());
    ole::freeString(nullptr);
}

TEST_F(OleTest, ArraysStartZeroedAndCheckEveryIndex) {
    // Each bound is a count and a lower index: the first dimension runs from 0 to 2, the second
    // from -1 to 0, which makes 3 * 2 = 6 elements. Dimensions are numbered from zero here, so
    // dimension 1 ends at -1 + 2 - 1 = 0.
    const ole::SafeArrayBound bounds[] = {{3, 0}, {2, -1}};
    ole::SafeArray* array = ole::safeArrayCreate(ole::vt::kR8, bounds);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(ole::safeArrayElementCount(array), 6u);
    EXPECT_EQ(ole::safeArrayUpperBound(array, 1), 0);
    void* element = nullptr;
    const std::int32_t inside[] = {2, 0};
    ASSERT_EQ(ole::safeArrayElement(array, inside, &element), ole::status::kOk);
    EXPECT_EQ(*static_cast<double*>(element), 0.0);
    // Each bad case breaks one thing: 3 is past the first dimension's 2, -2 is below the second's
    // -1, and a single index is too few for two dimensions.
    const std::int32_t outside[] = {3, 0};
    const std::int32_t below[] = {0, -2};
    const std::int32_t tooFew[] = {0};
    EXPECT_EQ(ole::safeArrayElement(array, outside, &element), ole::status::kBadIndex);
    EXPECT_EQ(ole::safeArrayElement(array, below, &element), ole::status::kBadIndex);
    EXPECT_EQ(ole::safeArrayElement(array, tooFew, &element), ole::status::kBadIndex);
    ole::safeArrayDestroy(array);
}

TEST_F(OleTest, ArrayCreationRefusesBadShapes) {
    const ole::SafeArrayBound one[] = {{1, 0}};
    EXPECT_EQ(ole::safeArrayCreate(ole::vt::kEmpty, one), nullptr);
    EXPECT_EQ(ole::safeArrayCreate(ole::vt::kNull, one), nullptr);
    EXPECT_EQ(ole::safeArrayCreate(ole::vt::kR8, {}), nullptr);
    // One element per dimension keeps the size trivial, so the number of dimensions alone decides:
    // 64 are accepted, 65 refused.
    std::vector<ole::SafeArrayBound> tooMany(65, {1, 0});
    EXPECT_EQ(ole::safeArrayCreate(ole::vt::kR8, tooMany), nullptr);
    std::vector<ole::SafeArrayBound> most(64, {1, 0});
    ole::SafeArray* deepest = ole::safeArrayCreate(ole::vt::kR8, most);
    EXPECT_NE(deepest, nullptr);
    ole::safeArrayDestroy(deepest);
    // The element count, just under 2^64, still fits in 64 bits; multiplied by the size of a
    // Variant it no longer does. Creation has to notice that instead of allocating a wrapped size.
    const ole::SafeArrayBound huge[] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
    EXPECT_EQ(ole::safeArrayCreate(ole::vt::kVariant, huge), nullptr);
}

// An object that refuses every name and call and serves for its reference count. `new` hands out
// the first reference, which somebody has to release.
class Probe : public ole::RefCounted<ole::Dispatch> {
public:
    ole::Status getIDsOfNames(const ole::Guid&, const ole::OleChar* const*, std::uint32_t, ole::LocaleId,
                              ole::DispId*) override {
        return ole::status::kUnknownName;
    }
    ole::Status invoke(ole::DispId, const ole::Guid&, ole::LocaleId, std::uint16_t, ole::DispParams&, ole::Variant*,
                       ole::ExcepInfo*, std::uint32_t*) override {
        return ole::status::kMemberNotFound;
    }
};

TEST_F(OleTest, DestroyingAnArrayReleasesStringsObjectsAndVariantsInside) {
    const ole::SafeArrayBound two[] = {{2, 0}};
    ole::SafeArray* variants = ole::safeArrayCreate(ole::vt::kVariant, two);
    auto* objects = ole::safeArrayCreate(ole::vt::kDispatch, two);
    auto* probe = new Probe;
    // The array slot owns a reference of its own, so the count is now 2: the test's and the
    // slot's. Slot 0 stays null.
    probe->addRef();
    static_cast<ole::Dispatch**>(objects->data)[1] = probe;
    auto* v = static_cast<ole::Variant*>(variants->data);
    v[0].vt = ole::vt::kString;
    v[0].str = ole::allocStringUtf8("Circle");
    // The outer array now owns `objects`, which is why the inner array is never destroyed by name.
    v[1].vt = ole::vt::kDispatch | ole::vt::kArray;
    v[1].array = objects;

    ole::SafeArray* copy = ole::safeArrayCopy(variants);
    // The copy goes through the nested array too, and its slot takes the third reference.
    // Destroying both outer arrays brings the count back to the test's own.
    EXPECT_EQ(probe->referenceCount(), 3u);
    ole::safeArrayDestroy(variants);
    ole::safeArrayDestroy(copy);
    EXPECT_EQ(probe->referenceCount(), 1u);
    probe->release();
}

TEST_F(OleTest, VariantCopyDuplicatesStringsAndSharesObjects) {
    ole::Variant a;
    ole::Variant b;
    ole::variantInit(a);
    ole::variantInit(b);
    a.vt = ole::vt::kString;
    a.str = ole::allocStringUtf8("TestSelSet");
    ASSERT_EQ(ole::variantCopy(b, a), ole::status::kOk);
    EXPECT_NE(b.str, a.str);
    EXPECT_EQ(ole::stringView(b.str), u"TestSelSet");

    auto* probe = new Probe;
    // The text has to go before the union is overwritten, or its pointer would be lost.
    ole::variantClear(a);
    a.vt = ole::vt::kDispatch;
    // No addRef here: `a` takes over the reference from `new`. Clearing `a` and `b` therefore
    // drops the last two and destroys the probe.
    a.dispatch = probe;
    ASSERT_EQ(ole::variantCopy(b, a), ole::status::kOk); // releases the string b held
    EXPECT_EQ(probe->referenceCount(), 2u);
    ole::variantClear(a);
    ole::variantClear(b);

    ole::Variant bad;
    ole::variantInit(bad);
    // A type code that names no known kind is reported as an error and not quietly accepted.
    bad.vt = 0x0FFF;
    EXPECT_EQ(ole::variantClear(bad), ole::status::kBadVarType);
}

TEST(Guid, FormatsAndParsesTheBracedForm) {
    const auto id = ole::parseGuid("{4E3B5C1A-0D2F-4B6E-9A71-3C5D2E8F0B14}");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(ole::toString(*id), "{4E3B5C1A-0D2F-4B6E-9A71-3C5D2E8F0B14}");
    EXPECT_EQ(ole::toHexDigits(*id), "4E3B5C1A0D2F4B6E9A713C5D2E8F0B14");
    // Lower-case digits parse to the same identifier, although formatting writes upper case.
    EXPECT_EQ(ole::parseGuid("{4e3b5c1a-0d2f-4b6e-9a71-3c5d2e8f0b14}"), id);
    EXPECT_FALSE(ole::parseGuid("4E3B5C1A-0D2F-4B6E-9A71-3C5D2E8F0B14").has_value());
    EXPECT_FALSE(ole::parseGuid("{4E3B5C1A-0D2F-4B6E-9A71-3C5D2E8F0B1G}").has_value());
    // Still 38 characters with four hyphens, so length and character set pass; the hyphens'
    // positions give it away.
    EXPECT_FALSE(ole::parseGuid("{4E3B5C1A0D2F-4B6E-9A71-3C5D2E8F0B14-}").has_value());
}

} // namespace
