// Fuzzes the command language: each line through every parser, and all lines as the answers to one
// input request over the sample drawing.
//
// Input: the first byte chooses the request's kind and options, the first line is its keyword list,
// every further line one typed answer.
//
// Checks beyond the sanitizers: what a parser accepts is what it claims (a finite number, a 16-bit
// integer, a keyword of the list); a point or number the command line echoes reads back exactly; a
// request's answer holds only what the drawing has, without duplicates.

#include "drawhost/input/command_language.h"
#include "drawhost/input/request.h"
#include "drawhost/io/sample.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

using namespace drawhost;
using input::Point3;

// Reports a broken check and aborts, which the fuzzer records as a crash together with its input.
// The precision in the format bounds the print, because a string_view need not end in a null
// character.
[[noreturn]] void finding(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz_command: %s '%.*s'\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

bool finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Runs one line through the parsers whatever the request would make of it. An accepted value is
// held to its promise; a refusal is no finding. Calls whose result is dropped are there so that a
// crash or sanitizer report can show.
void parseEveryWay(std::string_view line, const std::vector<std::string>& keywords) {
    input::trimmed(line);
    input::isCancelLine(line);
    if (const auto number = input::parseNumber(line)) {
        if (!std::isfinite(*number)) {
            finding("a number that is not finite", line);
        }
        // The comparison below has no tolerance, so the format must print enough digits to restore
        // the same value. The sign of zero is not told apart, as -0.0 equals 0.0.
        const std::string echoed = input::formatNumber(*number);
        const auto back = input::parseNumber(echoed);
        if (!back || *back != *number) {
            finding("an echoed number does not read back exactly", echoed);
        }
    }
    const auto integer = input::parseInteger16(line);
    if (integer.status == input::IntegerParse::Ok && (integer.value < -32768 || integer.value > 32767)) {
        finding("an integer outside 16 bits accepted", line);
    }
    const Point3 reference{12.5, -3, 7};
    if (const auto point = input::parsePoint(line, reference)) {
        if (!finite(*point)) {
            finding("a point that is not finite", line);
        }
        const std::string echoed = input::formatPoint(*point);
        // Read against the origin instead of the first reference, so the echo passes only if it
        // names the point by itself.
        const auto back = input::parsePoint(echoed, Point3{});
        if (!back || !(*back == *point)) {
            finding("an echoed point does not read back exactly", echoed);
        }
    }
    if (const auto keyword = input::matchKeyword(keywords, line)) {
        bool declared = false;
        for (const auto& k : keywords) {
            // An exact comparison: the parser must return the list's own spelling, however the
            // line was typed.
            declared = declared || k == *keyword;
        }
        if (!declared) {
            finding("a keyword that is not in the list", *keyword);
        }
    }
    input::parseSelectionWord(line);
}

// Checks a finished request's answer against the drawing it ran on. Kinds without a case here, and
// outcomes other than a value or a keyword, pass unchecked.
void checkAnswer(const input::InputRequest& request, const model::Drawing& drawing) {
    const input::Answer& answer = request.answer();
    switch (answer.outcome) {
    case input::Outcome::Value:
        switch (request.kind()) {
        case input::RequestKind::Angle:
            // Written as a negation so that NaN, which fails both comparisons, is reported too. 2
            // pi itself is out of range, being the same direction as 0.
            if (!(answer.number >= 0 && answer.number < 2 * std::numbers::pi)) {
                finding("an angle outside [0, 2pi)");
            }
            break;
        case input::RequestKind::Entity:
            if (drawing.find(answer.entity) == nullptr) {
                finding("a picked entity the drawing does not have");
            }
            break;
        case input::RequestKind::Selection: {
            std::unordered_set<std::uint64_t> seen;
            for (const auto& h : answer.selection) {
                // insert() reports false for a handle value already seen, so a selection of 5, 7,
                // 5 fails at its third entry.
                if (drawing.find(h) == nullptr || !seen.insert(h.value()).second) {
                    finding("a selection with a stranger or a duplicate");
                }
            }
            break;
        }
        default:
            break;
        }
        break;
    case input::Outcome::Keyword: {
        bool declared = false;
        for (const auto& k : request.options().keywords) {
            declared = declared || k == answer.text;
        }
        if (!declared) {
            finding("a keyword answer that is not in the list", answer.text);
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once and shared by all runs; being static, it outlives each request that points to it.
    static const model::Drawing drawing = io::sampleDrawing();
    if (size == 0) {
        return 0;
    }
    const std::uint8_t setupByte = data[0];
    std::vector<std::string_view> lines;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!text.empty()) {
        const auto end = text.find('\n');
        // "a\n\nb\n" gives "a", an empty line and "b": a blank line in the middle counts as an
        // answer, a final break adds none.
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    if (lines.empty()) {
        return 0;
    }
    const std::vector<std::string> keywords = input::splitKeywords(lines[0]);
    for (const auto& k : keywords) {
        if (k.empty() || k.find(' ') != std::string::npos) {
            finding("a split keyword that is empty or holds a blank", k);
        }
    }

    input::InputRequest::Setup setup;
    // The kind and the option bits come from the same byte, so they overlap. 0x53 is 83: kind 3, a
    // base point from 0x10, and from 0x40 both the no-empty and no-zero bits and strings without
    // spaces.
    setup.kind = static_cast<input::RequestKind>(setupByte % 10);
    setup.prompt = "Fuzz: ";
    if ((setupByte & 0x10) != 0 || setup.kind == input::RequestKind::Corner) {
        setup.basePoint = Point3{1, 2, 0};
    }
    setup.options.bits = (setupByte & 0x20) != 0 ? input::userinput::kArbitraryText : 0;
    setup.options.bits |= (setupByte & 0x40) != 0 ? input::userinput::kNoEmpty | input::userinput::kNoZero : 0;
    setup.options.bits |= (setupByte & 0x80) != 0 ? input::userinput::kNoNegative : 0;
    // Copied, not moved: the parsers below need the same list for every line.
    setup.options.keywords = keywords;
    setup.stringAllowsSpaces = (setupByte & 0x40) == 0;
    setup.pick.drawing = &drawing;
    setup.lastPoint = Point3{-1, -1, 0};
    setup.requester = ":1.1";
    input::InputRequest request(std::move(setup));

    for (std::size_t i = 1; i < lines.size(); ++i) {
        parseEveryWay(lines[i], keywords);
        // Once the request is finished, the remaining lines still go through the parsers but are
        // no longer submitted.
        if (request.isFinished()) {
            continue;
        }
        if (input::isCancelLine(lines[i])) {
            request.cancel(input::CancelReason::Escape);
            continue;
        }
        const input::Reply reply = request.submitLine(lines[i]);
        if (reply.status == input::Reply::Status::Rejected && reply.message.empty()) {
            finding("a refused answer without a reason", lines[i]);
        }
        if (reply.status == input::Reply::Status::Done && !request.isFinished()) {
            finding("an answer said done but the request goes on", lines[i]);
        }
    }
    if (request.isFinished()) {
        checkAnswer(request, drawing);
    }
    // Called on finished and unfinished requests alike; the results are dropped, so only a crash
    // or sanitizer report would count.
    request.prompt();
    request.rubberBand();
    request.anchor();
    return 0;
}
