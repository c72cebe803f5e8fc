// Serving a queued Invoke: its arguments decoded, the object invoked, the reply sized and encoded with
// the by-reference arguments written back, and the objects in it counted for the caller once it went out.

#include "bus/proxy.h"
#include "bus/server_impl.h"
#include "bus/wire.h"
#include "ole/object.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace bus {

namespace {

namespace st = ole::status;
namespace vt = ole::vt;
using serving::objectIdFromPath;
using serving::pathOfId;
using serving::replyException;
using serving::replyExceptionText;
using serving::replyStatusError;

// More arguments than the dispatch interface's callers ever send is a malformed call.
constexpr std::size_t kMaxArguments = 1024;

// The values an Invoke writes back: the variable of each by-reference argument.
std::vector<const ole::Variant*> writeBacksOf(const std::vector<ole::Variant>& args,
                                              const std::deque<ole::Variant>& stores) {
    std::vector<const ole::Variant*> values;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if ((args[i].vt & vt::kByRef) != 0) {
            values.push_back(&stores[i]);
        }
    }
    return values;
}

// Server side: objects in a reply are exported and counted for the calling peer once the reply is
// sent; paths in arguments are looked up in the table and count nothing.
class ServerMapper final : public ObjectMapper {
public:
    explicit ServerMapper(Server::Impl& impl) : m_impl(impl) {}
    std::string pathOf(ole::Unknown* object) override {
        void* dispatch = nullptr;
        if (ole::failed(object->queryInterface(ole::kDispatchInterfaceId, &dispatch))) {
            return {};
        }
        auto* d = static_cast<ole::Dispatch*>(dispatch);
        const std::uint64_t id = m_impl.m_table.exportObject(d);
        if (m_impl.m_kindOf && m_kinds.size() < kMaxKindsPerReply &&
            std::find(m_exported.begin(), m_exported.end(), id) == m_exported.end()) {
            std::string kind = m_impl.m_kindOf(d);
            if (!kind.empty() && kind.size() <= kMaxKindName) {
                m_kinds.emplace_back(id, std::move(kind));
            }
        }
        d->release();
        m_exported.push_back(id);
        return pathOfId(id);
    }
    ole::Dispatch* objectAt(const char* path) override {
        ole::Dispatch* object = m_impl.m_table.objectAt(objectIdFromPath(path));
        if (object != nullptr) {
            object->addRef();
        }
        return object;
    }
    // The reply to `call` went out: each path in it is one more reference of the peer (none when it is
    // gone), taken over the connection the call came by.
    void commit(const std::string& peer, sd_bus_message* call) {
        for (std::uint64_t id : m_exported) {
            m_impl.giveReference(peer, id, call);
        }
        m_exported.clear();
    }
    void rollback() {
        for (std::uint64_t id : m_exported) {
            m_impl.m_table.dropIfUnused(id);
        }
        m_exported.clear();
    }
    // The kinds of the objects in the reply, each object once: a(os).
    int appendKinds(sd_bus_message* m) const {
        int r = sd_bus_message_open_container(m, 'a', "(os)");
        for (std::size_t i = 0; r >= 0 && i < m_kinds.size(); ++i) {
            r = sd_bus_message_append(m, "(os)", pathOfId(m_kinds[i].first).c_str(), m_kinds[i].second.c_str());
        }
        return r < 0 ? r : sd_bus_message_close_container(m);
    }

private:
    Server::Impl& m_impl;
    std::vector<std::uint64_t> m_exported;
    std::vector<std::pair<std::uint64_t, std::string>> m_kinds;
};

} // namespace

void Server::Impl::serveInvoke(QueuedCall& call, ole::Dispatch* target) {
    sd_bus_message* m = call.message.get();
    ole::DispId member = 0;
    ole::LocaleId locale = 0;
    std::uint16_t flags = 0;
    if (sd_bus_message_read(m, "iuq", &member, &locale, &flags) <= 0 ||
        sd_bus_message_enter_container(m, 'a', "(qv)") <= 0) {
        replyStatusError(m, kErrorBadValue, st::kInvalidArgument, "Malformed Invoke call", 0);
        return;
    }
    ServerMapper mapper(*this);
    // The arguments and, for each by-reference one, the variable it points to; a deque keeps the
    // variables where they are while more are added.
    std::vector<ole::Variant> args;
    std::deque<ole::Variant> stores;
    const auto clearAll = [&] {
        for (auto& a : args) {
            if ((a.vt & vt::kByRef) == 0) {
                ole::variantClear(a);
            }
        }
        for (auto& s : stores) {
            ole::variantClear(s);
        }
    };
    std::string why;
    int r = 0;
    while ((r = sd_bus_message_at_end(m, 0)) == 0) {
        if (args.size() == kMaxArguments) {
            clearAll();
            replyStatusError(m, kErrorBadValue, st::kBadParamCount, "Too many arguments", 0);
            return;
        }
        ole::Variant& store = stores.emplace_back();
        ole::variantInit(store);
        ole::Variant arg;
        ole::variantInit(arg);
        const ole::Status s = decodeArgument(m, arg, store, mapper, &why);
        if (ole::failed(s)) {
            clearAll();
            replyStatusError(m, kErrorBadValue, s, "Argument " + std::to_string(args.size()) + ": " + why, 0);
            return;
        }
        args.push_back(arg);
    }
    const void* named = nullptr;
    std::size_t namedSize = 0;
    int wantResult = 0;
    if (r < 0 || sd_bus_message_exit_container(m) < 0 || sd_bus_message_read_array(m, 'i', &named, &namedSize) <= 0 ||
        sd_bus_message_read_basic(m, 'b', &wantResult) <= 0 || namedSize / sizeof(ole::DispId) > args.size()) {
        clearAll();
        replyStatusError(m, kErrorBadValue, st::kInvalidArgument, "Malformed Invoke call", 0);
        return;
    }
    std::vector<ole::DispId> namedIds(namedSize / sizeof(ole::DispId));
    if (namedSize != 0) {
        std::memcpy(namedIds.data(), named, namedSize);
    }
    ole::DispParams params{args.data(), namedIds.data(), static_cast<std::uint32_t>(args.size()),
                           static_cast<std::uint32_t>(namedIds.size())};
    ole::Variant result;
    ole::variantInit(result);
    ole::ExcepInfo exception;
    std::uint32_t argumentError = 0;
    const ole::Status status = target->invoke(member, ole::kNullId, locale, flags, params,
                                              wantResult != 0 ? &result : nullptr, &exception, &argumentError);
    if (status == st::kException) {
        replyException(m, exception);
    } else if (ole::failed(status)) {
        replyStatusError(m, kErrorStatus, status, ole::statusMessage(status), argumentError);
    } else if (const auto over = overBusLimits(invokeReplySize(result, writeBacksOf(args, stores)))) {
        // Measured before anything is encoded: the daemon would drop this connection for it.
        replyExceptionText(m, *over);
    } else {
        sd_bus_message* raw = nullptr;
        ole::Status encoded = sd_bus_message_new_method_return(m, &raw) < 0 ? st::kOutOfMemory : st::kOk;
        Message reply(raw);
        if (ole::succeeded(encoded)) {
            encoded = sd_bus_message_append_basic(reply.get(), 'u', &status) < 0 ? st::kOutOfMemory : st::kOk;
        }
        if (ole::succeeded(encoded)) {
            encoded = encodeValue(reply.get(), result, mapper, &why);
        }
        if (ole::succeeded(encoded) && sd_bus_message_open_container(reply.get(), 'a', "(u(qv))") < 0) {
            encoded = st::kOutOfMemory;
        }
        for (std::uint32_t i = 0; ole::succeeded(encoded) && i < args.size(); ++i) {
            if ((args[i].vt & vt::kByRef) == 0) {
                continue;
            }
            if (sd_bus_message_open_container(reply.get(), 'r', "u(qv)") < 0 ||
                sd_bus_message_append_basic(reply.get(), 'u', &i) < 0) {
                encoded = st::kOutOfMemory;
                break;
            }
            encoded = encodeValue(reply.get(), stores[i], mapper, &why);
            if (ole::succeeded(encoded) && sd_bus_message_close_container(reply.get()) < 0) {
                encoded = st::kOutOfMemory;
            }
        }
        if (ole::succeeded(encoded) &&
            (sd_bus_message_close_container(reply.get()) < 0 || mapper.appendKinds(reply.get()) < 0)) {
            encoded = st::kOutOfMemory;
        }
        if (ole::succeeded(encoded) && sd_bus_send(nullptr, reply.get(), nullptr) >= 0) {
            mapper.commit(call.sender, m);
        } else {
            mapper.rollback();
            replyStatusError(m, kErrorBadValue, ole::failed(encoded) ? encoded : st::kDisconnected,
                             "The result cannot travel: " + why, 0);
        }
    }
    ole::clearExcepInfo(exception);
    ole::variantClear(result);
    clearAll();
}

} // namespace bus
