#pragma once
// Calls straight through the dispatch interface of the object model, in any invoke kind, with the
// arguments in call order: what a script's client sends, without the client's own rules.

#include "automation/value.h"
#include "testsupport/checks.h"

#include "drawhost/input/session.h"
#include "drawhost/io/sample.h"
#include "drawhost/objects/host_model.h"

#include "ole/string.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace host_calls {

using automation::AutomationValue;

// An automation string (kind 8), as a script's client sends a text.
inline AutomationValue text(std::string_view utf8) {
    ole::Variant v{};
    v.vt = ole::vt::kString;
    v.str = ole::allocStringUtf8(utf8);
    return AutomationValue::adopt(v);
}

inline AutomationValue number(std::int32_t n) { return AutomationValue::fromInt32(n); }

struct Answer {
    ole::Status status = 0;
    std::string description; // of the host exception
    AutomationValue result;

    bool ok() const { return status == ole::status::kOk; }
};

inline ole::DispId idOf(const AutomationValue& target, const std::string& member) {
    const std::u16string name = ole::utf8ToUtf16(member);
    const ole::OleChar* names[] = {name.c_str()};
    ole::DispId id = ole::kDispIdUnknown;
    target.variant().dispatch->getIDsOfNames(ole::kNullId, names, 1, 0, &id);
    return id;
}

// Invokes `member` with `flags`; a put sends the last argument as the value written (named id -3).
inline Answer invoke(const AutomationValue& target, const std::string& member, std::uint16_t flags,
                     const std::vector<AutomationValue>& args = {}) {
    Answer out;
    if (target.variant().vt != ole::vt::kDispatch || target.variant().dispatch == nullptr) {
        ADD_FAILURE() << member << ": the target is not an object";
        return out;
    }
    const ole::DispId id = idOf(target, member);
    if (id == ole::kDispIdUnknown) {
        out.status = ole::status::kUnknownName;
        return out;
    }
    std::vector<ole::Variant> entries; // last position first
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        entries.push_back(it->variant()); // shallow: args owns them
    }
    ole::DispId put = ole::kDispIdPropertyPut;
    ole::DispParams params;
    params.args = entries.data();
    params.argCount = static_cast<std::uint32_t>(entries.size());
    if ((flags & (ole::invoke::kPropertyPut | ole::invoke::kPropertyPutRef)) != 0) {
        params.namedArgs = &put;
        params.namedCount = 1;
    }
    ole::ExcepInfo exception;
    ole::Variant result{};
    out.status = target.variant().dispatch->invoke(id, ole::kNullId, 0, flags, params, &result, &exception, nullptr);
    out.description = ole::utf16ToUtf8(ole::stringView(exception.description));
    ole::clearExcepInfo(exception);
    out.result = AutomationValue::adopt(result);
    return out;
}

constexpr std::uint16_t kMethod = ole::invoke::kMethod;
constexpr std::uint16_t kGet = ole::invoke::kPropertyGet;
constexpr std::uint16_t kPut = ole::invoke::kPropertyPut;
constexpr std::uint16_t kPutRef = ole::invoke::kPropertyPutRef;

// A read as scripts send it (kind 3); the result, or a test failure with the host's description.
inline AutomationValue get(const AutomationValue& target, const std::string& member,
                           const std::vector<AutomationValue>& args = {}) {
    Answer a = invoke(target, member, kMethod | kGet, args);
    EXPECT_TRUE(a.ok()) << member << ": " << a.description;
    return a.result;
}

inline AutomationValue call(const AutomationValue& target, const std::string& member,
                            const std::vector<AutomationValue>& args = {}) {
    Answer a = invoke(target, member, kMethod, args);
    EXPECT_TRUE(a.ok()) << member << ": " << a.description;
    return a.result;
}

inline void put(const AutomationValue& target, const std::string& member, const AutomationValue& value) {
    const Answer a = invoke(target, member, kPut, {value});
    EXPECT_TRUE(a.ok()) << member << ": " << a.description;
}

// The description of a refused call (a test failure when it was not refused).
inline std::string refusal(const Answer& a) {
    EXPECT_EQ(a.status, ole::status::kException) << "the call was not refused";
    return a.description;
}

// The sample drawing served in process; requests never wait (an empty queue cancels them).
class NoWait : public drawhost::input::InputLoop {
public:
    void runUntil(const std::function<bool()>&) override { ADD_FAILURE() << "a request waited"; }
    void wake() override {}
};

class HostTest : public testsupport::LiveCountsTest {
protected:
    void TearDown() override {
        m_app.clear();
        m_host.reset();
        LiveCountsTest::TearDown();
    }
    AutomationValue document() { return get(m_app, "ActiveDocument"); }

    NoWait m_loop;
    drawhost::input::InputSession m_session{m_loop, drawhost::input::WhenInputRunsOut::Cancel};
    std::unique_ptr<drawhost::objects::HostModel> m_host =
        std::make_unique<drawhost::objects::HostModel>(drawhost::io::sampleDrawing(), m_session);
    AutomationValue m_app = AutomationValue::fromObject(m_host->application().get());
};

} // namespace host_calls
