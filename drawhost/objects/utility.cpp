// The utility object: the command line's Prompt and the input members, each one input request.

#include "drawhost/objects/host_objects.h"

#include "drawhost/input/command_language.h"

#include <array>
#include <cstdio>

namespace drawhost::objects::detail {

using input::Answer;
using input::InputRequest;
using input::Outcome;
using input::RequestKind;

namespace {

// A text for the command line: no longer than a line a person can read there.
void expectLineSized(const Call& call, const std::string& text, std::string_view what) {
    // The limit is in bytes, so accented or other non-ASCII letters use up more than one each. A
    // text of exactly the limit passes.
    if (text.size() > input::kMaxLineBytes) {
        call.refuse(scode::kArgumentValue, "the " + std::string(what) + " is " + std::to_string(text.size()) +
                                               " bytes, over the limit of " + std::to_string(input::kMaxLineBytes));
    }
}

} // namespace

// Adds to the setup what comes from the host state, runs the request and sorts its outcome: the
// caller gets back only an answer that accept allows, and everything else ends in a refusal with
// its own message. Callers can therefore use the result without looking at the outcome, unless
// they allowed Enter or text. lastInput may be null when there is nowhere to keep a refused
// answer.
input::Answer runRequest(Call& call, HostState& state, InputRequest::Setup setup, Accept accept,
                         std::string* lastInput) {
    expectLineSized(call, setup.prompt, "prompt");
    setup.lastPoint = state.session.lastPoint();
    setup.requester = state.currentCaller();
    setup.pick.drawing = &state.drawing;
    setup.pick.aperture = state.settings.aperture;
    InputRequest request(std::move(setup));
    // The answer is read straight after this returns. The drawing may have changed meanwhile, so
    // handles and sizes read before the call must not be relied on after it.
    state.session.run(request);
    Answer answer = request.answer();
    switch (answer.outcome) {
    case Outcome::Value:
        return answer;
    case Outcome::Empty:
        if (accept != Accept::ValueOnly) {
            return answer;
        }
        call.refuse(scode::kRefused, "the request was answered with Enter, without a value");
    case Outcome::Text:
        if (accept == Accept::ValueEmptyOrText) {
            return answer;
        }
        // The text is stored before the refusal because nothing after refuse runs; GetInput can
        // then hand it to the client. When text is an accepted answer, it is returned above and
        // *lastInput stays as it was.
        if (lastInput != nullptr) {
            *lastInput = answer.text;
        }
        call.refuse(scode::kRefused, "the answer is the text \"" + answer.text + "\" (GetInput returns it)");
    case Outcome::Keyword:
        // A keyword outcome is refused whatever accept says. If a point request is answered with
        // the keyword Width, GetPoint fails and the next GetInput returns "Width".
        if (lastInput != nullptr) {
            *lastInput = answer.text;
        }
        call.refuse(scode::kRefused, "the answer is the keyword \"" + answer.text + "\" (GetInput returns it)");
    case Outcome::Cancelled:
        // Cancellation has a code of its own, so a client can tell it from the refusals above.
        call.refuse(scode::kCancelled, std::string(input::cancelText(answer.cancelReason)));
    case Outcome::Pending:
        break;
    }
    call.refuse(scode::kRefused, "the request ended without an answer");
}

namespace {

enum UtilityMember : std::size_t {
    kPrompt,
    kGetPoint,
    kGetCorner,
    kGetAngle,
    kGetDistance,
    kGetInteger,
    kGetReal,
    kGetString,
    kGetKeyword,
    kGetEntity,
    kGetInput,
    kInitializeUserInput,
};
// %X expects an unsigned value, hence the cast: 5 gives 0x5 and -1 gives 0xFFFFFFFF, whose 10
// characters and terminator fit the 16.
std::string hexBits(std::int32_t bits) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%X", static_cast<unsigned>(bits));
    return text.data();
}

} // namespace

const KindTable& UtilityObject::kindTable() {
    namespace vt = ole::vt;
    using ole::Optional;
    constexpr ole::VarType kPoint = vt::kArray | vt::kR8;
    static const KindTable table = KindTable::of<UtilityObject>(
        "Utility", "The input requests: each asks the person at drawhost's command line and waits",
        {
            {1,
             "Prompt",
             kMethod,
             {{"message", vt::kString}},
             vt::kVoid,
             "writes the message on the command line",
             [](UtilityObject& u, Call& c, HostState& s) { u.runMember(kPrompt, c, s); }},
            {2,
             "GetPoint",
             kMethod,
             {{"base point", kPoint, Optional::Yes}, {"prompt", vt::kString, Optional::Yes}},
             kPoint,
             "asks for a point; from a base point, with a rubber band",
             [](UtilityObject& u, Call& c, HostState& s) { u.runMember(kGetPoint, c, s); }},
            {3,
             "GetCorner",
             kMethod,
             {{"base point", kPoint}, {"prompt", vt::kString, Optional::Yes}},
             kPoint,
             "asks for the opposite corner of a rectangle from the base point",
             [](UtilityObject& u, Call& c, HostState& s) { u.runMember(kGetCorner, c, s); }},
            {4,
             "GetAngle",
             kMethod,
             {{"base point", kPoint, Optional::Yes}, {"prompt", vt::kString, Optional::Yes}},
             vt::kR8,
             "asks for an angle (typed in degrees or shown by two points); returns radians",
             [](UtilityObject& u, Call& c, HostState& s) { u.runMember(kGetAngle, c, s); }},
            {5,
             "GetDistance",
             kMethod,
             {{"base point", kPoint, Optional::Yes}, {"prompt", vt::kString, Optional::Yes}},
             vt::kR8,
             "asks for a distance (typed or shown by two points)",
             [](UtilityObject& u, Call& c, HostState& s) { u.runMember(kGetDistance, c, s); }},
            {6,
             "GetInteger",
             kMethod,
             {{"prompt", vt::kString, Optional::Yes}},
             vt::kI4,
             "asks for an integer",
             [](UtilityObject& u, Call& c, HostState& s) { u.runMember(kGetInteger, c, s); }},
            {7,
             "GetReal",
             kMethod,
             {{"prompt", vt::kString, Optional::Yes}},
             vt::kR8,
             "asks for a number",
             [](UtilityObject& u, Call& c, HostState& s) { u.runMember(kGetReal, c, s); }},
            {8,
             "GetString",
             kMethod,
             {{"spaces allowed", vt::kBool}, {"prompt", vt::kString, Optional::Yes}},
             vt::kString,
             "asks for a text; without spaces allowed, a space ends it",
             [](UtilityObject& u, Call& c, HostState& s) { u.runMember(kGetString, c, s); }},
            {9,
             "GetKeyword",
             kMethod,
             {{"prompt", vt::kString, Optional::Yes}},
             vt::kString,
             "asks for one of the keywords InitializeUserInput set; Enter gives \"\"",
             [](UtilityObject& u, Call& c, HostState& s) { u.runMember(kGetKeyword, c, s); }},
            {10,
             "GetEntity",
             kMethod,
             {{"entity", vt::kByRef | vt::kVariant},
              {"pick point", vt::kByRef | vt::kVariant},
              {"prompt", vt::kString, Optional::Yes}},
             vt::kVoid,
             "asks the person to pick an entity; writes it and the picked point through the references",
             [](UtilityObject& u, Call& c, HostState& s) { u.runMember(kGetEntity, c, s); }},
            {11,
             "GetInput",
             kMethod,
             {},
             vt::kString,
             "the keyword or text that ended the last request",
             [](UtilityObject& u, Call& c, HostState& s) { u.runMember(kGetInput, c, s); }},
            {12,
             "InitializeUserInput",
             kMethod,
             {{"bits", vt::kI4}, {"keywords", vt::kString, Optional::Yes}},
             vt::kVoid,
             "sets the options and keywords of the next request only",
             [](UtilityObject& u, Call& c, HostState& s) { u.runMember(kInitializeUserInput, c, s); }},
        });
    return table;
}

void UtilityObject::runMember(std::size_t index, Call& call, HostState& state) {
    InputRequest::Setup setup;
    auto takeOptions = [&] { setup.options = std::exchange(m_nextOptions, {}); };
    switch (index) {
    case kPrompt: {
        const std::string message = call.text(1, "message");
        expectLineSized(call, message, "message");
        state.session.write(message);
        return;
    }
    case kInitializeUserInput: {
        const std::int32_t bits = call.int32(1, "bits");
        if (bits < 0 || (bits & ~input::userinput::kKnownBits) != 0) {
            call.refuse(scode::kArgumentValue,
                        call.argument(1, "bits") + " holds bits this host does not know: " + hexBits(bits));
        }
        m_nextOptions.bits = bits;
        m_nextOptions.keywords = input::splitKeywords(call.optionalText(2, "keywords").value_or(""));
        return;
    }
    case kGetInput:
        call.setResult(textResult(m_lastInput));
        return;
    case kGetPoint:
    case kGetAngle:
    case kGetDistance: {
        setup.basePoint = call.optionalPoint(1, "base point");
        setup.prompt = call.optionalText(2, "prompt").value_or("");
        setup.kind = index == kGetPoint   ? RequestKind::Point
                     : index == kGetAngle ? RequestKind::Angle
                                          : RequestKind::Distance;
        takeOptions();
        const Answer a = runRequest(call, state, std::move(setup), Accept::ValueOnly, &m_lastInput);
        call.setResult(index == kGetPoint ? pointResult(a.point) : doubleResult(a.number));
        return;
    }
    case kGetCorner: {
        setup.basePoint = call.point(1, "base point");
        setup.prompt = call.optionalText(2, "prompt").value_or("");
        setup.kind = RequestKind::Corner;
        takeOptions();
        const Answer a = runRequest(call, state, std::move(setup), Accept::ValueOnly, &m_lastInput);
        call.setResult(pointResult(a.point));
        return;
    }
    case kGetInteger:
    case kGetReal: {
        setup.prompt = call.optionalText(1, "prompt").value_or("");
        setup.kind = index == kGetInteger ? RequestKind::Integer : RequestKind::Real;
        takeOptions();
        const Answer a = runRequest(call, state, std::move(setup), Accept::ValueOnly, &m_lastInput);
        call.setResult(index == kGetInteger ? int32Result(a.integer) : doubleResult(a.number));
        return;
    }
    case kGetString: {
        setup.stringAllowsSpaces = call.boolean(1, "spaces allowed");
        setup.prompt = call.optionalText(2, "prompt").value_or("");
        setup.kind = RequestKind::String;
        takeOptions();
        const Answer a = runRequest(call, state, std::move(setup), Accept::ValueOrEmpty, &m_lastInput);
        call.setResult(textResult(a.text));
        return;
    }
    case kGetKeyword: {
        setup.prompt = call.optionalText(1, "prompt").value_or("");
        setup.kind = RequestKind::Keyword;
        takeOptions();
        // Enter gives the empty text; with arbitrary input allowed, any text is the answer.
        const Answer a = runRequest(call, state, std::move(setup), Accept::ValueEmptyOrText, &m_lastInput);
        call.setResult(textResult(a.outcome == Outcome::Empty ? std::string() : a.text));
        return;
    }
    case kGetEntity: {
        // Both results go back through the first two positions: check them before anyone is asked.
        call.expectWritable(1, "entity", ole::vt::kByRef | ole::vt::kDispatch);
        call.expectWritable(2, "pick point", ole::vt::kByRef | ole::vt::kArray | ole::vt::kR8);
        setup.prompt = call.optionalText(3, "prompt").value_or("");
        setup.kind = RequestKind::Entity;
        takeOptions();
        const Answer a = runRequest(call, state, std::move(setup), Accept::ValueOnly, &m_lastInput);
        call.writeObject(1, state.entityObject(a.entity).get());
        call.writePoint(2, a.point);
        return;
    }
    }
}

} // namespace drawhost::objects::detail
