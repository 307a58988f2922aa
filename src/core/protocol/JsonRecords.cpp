/*
 * Builds a JSON object from each protocol record and reads it back under one of two policies. A
 * strict fromJSON sets a StrictReader over the value, fills each field from it and hands both to
 * strictResult, which lets the record out only if no read failed. The two shortcuts-centre readers
 * do without that class: they call the pj helpers directly and choose a fallback key by key. The
 * text forms are stamped out by a macro at the end, on top of these conversions.
 */
#include "core/protocol/JsonRecords.h"

#include <random>

#include "l10n/LMText.h"
#include "platform/Crypto.h"
#include "platform/JsonCoding.h"
#include "platform/JsonWriter.h"
#include "platform/RandomSource.h"

namespace pj = platform::json;
using nlohmann::json;

namespace {

// Reads required keys one by one; the first that is missing, null, ill-typed or out of range
// spoils the whole record.
class StrictReader {
public:
    // Only a reference is kept, so the JSON value must outlive the reader. A value that is not an
    // object fails the record before the first key is read.
    explicit StrictReader(const json& object) : object_(object), ok_(object.is_object()) {}

    bool ok() const { return ok_; }

    std::string text(std::string_view key) { return take(pj::string(object_, key)); }
    bool flag(std::string_view key) { return take(pj::boolean(object_, key)); }
    double number(std::string_view key) { return take(pj::number(object_, key)); }
    template <class T>
    T integer(std::string_view key) {
        return take(pj::integer<T>(object_, key));
    }
    platform::Bytes bytes(std::string_view key) {
        const auto base64 = pj::string(object_, key);
        // A missing string and one that base64Decode refuses both reach take as nothing, so either
        // fails the record.
        return take(base64 ? platform::base64Decode(*base64) : std::nullopt);
    }
    template <class E>
    E enumeration(std::string_view key) {
        // Two checks in a row: the number must first fit the enum's underlying type, then fromRaw
        // must accept it. There is no fallback to a default case.
        const auto raw = pj::integer<std::underlying_type_t<E>>(object_, key);
        return take(raw ? platform::fromRaw<E>(*raw) : std::nullopt);
    }
    // Missing and null both read as absent; anything else must be a string.
    std::optional<std::string> optionalText(std::string_view key) {
        // Once the record has failed, object_ may not even be an object, so no lookup is made.
        if (!ok_) return std::nullopt;
        const auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) {
            ok_ = false;
            return std::nullopt;
        }
        return it->get<std::string>();
    }

private:
    // Failure is sticky: after one bad key, later calls return T{} even for good values. That lets
    // each strict fromJSON read its fields in a row without testing them and ask ok() once at the
    // end.
    template <class T>
    T take(std::optional<T> value) {
        if (!ok_ || !value) {
            ok_ = false;
            return T{};
        }
        return std::move(*value);
    }

    const json& object_;
    bool ok_;
};

// Must be called after the last read. It drops the whole record on failure, so the T{}
// placeholders from take never reach a caller.
template <class R>
std::optional<R> strictResult(const StrictReader& reader, R record) {
    if (!reader.ok()) return std::nullopt;
    return record;
}

std::string base64(const platform::Bytes& bytes) { return platform::base64Encode(bytes); }

// The integer goes into the JSON, not the case name, so renumbering a case changes what the other
// side reads.
template <class E>
json raw(E value) {
    return static_cast<unsigned>(platform::rawValue(value));
}

// A list of strings, or nothing when the value is not an array of strings only.
std::optional<std::vector<std::string>> stringList(const json& object, std::string_view key) {
    const json* array = pj::array(object, key);
    return array ? pj::strings(*array) : std::nullopt;
}

// An item identifier is no secret: when the secure source fails, the standard library's
// nondeterministic one will do.
class DeviceRandom final : public platform::RandomSource {
public:
    std::optional<platform::Bytes> bytes(size_t count) override {
        std::random_device device;
        platform::Bytes out(count);
        // One device call per byte, of which the low eight bits are kept. A failing
        // std::random_device throws instead of returning nothing, so freshID may dereference its
        // second result.
        for (auto& byte : out) byte = static_cast<uint8_t>(device());
        return out;
    }
};

std::string freshID() {
    // The system's source keeps no state of its own: any instance of it is the same source.
    platform::SystemRandom system;
    if (auto id = platform::crypto::makeUUIDString(system)) return *id;
    DeviceRandom fallback;
    return *platform::crypto::makeUUIDString(fallback);  // this source always delivers
}

}  // namespace

std::string displayName(PeerRole role) {
    switch (role) {
        case PeerRole::mac:
            return "Mac";
        case PeerRole::ipad:
            return "iPad";
        case PeerRole::unknown:
            break;
    }
    // Reached by unknown and by a value outside the listed cases. Only this word goes through
    // LMText; the two names above are fixed.
    return LMText("设备");
}

// Written as a single exception, so a reason added later forbids reconnecting unless it is named
// here.
bool forbidsAutoReconnect(SessionTerminationReason reason) { return reason != SessionTerminationReason::hostQuitting; }

// Without a default label, a compiler with switch warnings on points out a new reason that has no
// name here. The views refer to string literals, so they stay valid for the whole run.
std::string_view caseName(SessionTerminationReason reason) {
    switch (reason) {
        case SessionTerminationReason::kickedByHost:
            return "kickedByHost";
        case SessionTerminationReason::trustRevoked:
            return "trustRevoked";
        case SessionTerminationReason::unverifiedPeer:
            return "unverifiedPeer";
        case SessionTerminationReason::replacedByOtherClient:
            return "replacedByOtherClient";
        case SessionTerminationReason::hostQuitting:
            return "hostQuitting";
        case SessionTerminationReason::tooManyAttempts:
            return "tooManyAttempts";
    }
    return "unknown";
}

// IdentityHello

json IdentityHello::toJSON() const {
    json j = json::object();
    j["deviceID"] = deviceID;
    j["displayName"] = displayName;
    j["role"] = raw(role);
    j["publicKey"] = base64(publicKey);
    j["nonce"] = base64(nonce);
    j["signature"] = base64(signature);
    j["protocolVersion"] = protocolVersion;
    j["appVersion"] = appVersion;
    // A model that is set but empty still writes its key, which keeps it distinct from an absent
    // one.
    if (model) j["model"] = *model;
    j["trustsRecipient"] = trustsRecipient;
    return j;
}

// Keys that are not read here are ignored, so a sender may add fields. Adding a strict read is
// different: texts from senders that lack the key would then fail as a whole.
std::optional<IdentityHello> IdentityHello::fromJSON(const json& value) {
    StrictReader r(value);
    IdentityHello h;
    h.deviceID = r.text("deviceID");
    h.displayName = r.text("displayName");
    h.role = r.enumeration<PeerRole>("role");
    h.publicKey = r.bytes("publicKey");
    h.nonce = r.bytes("nonce");
    h.signature = r.bytes("signature");
    // A missing version fails the record; it does not fall back to currentProtocolVersion. The
    // number is not compared with that constant here, so a caller that cares has to do it.
    h.protocolVersion = r.integer<uint8_t>("protocolVersion");
    h.appVersion = r.text("appVersion");
    h.model = r.optionalText("model");
    h.trustsRecipient = r.flag("trustsRecipient");
    return strictResult(r, std::move(h));
}

// IdentityProof

json IdentityProof::toJSON() const { return json{{"signature", base64(signature)}}; }

std::optional<IdentityProof> IdentityProof::fromJSON(const json& value) {
    StrictReader r(value);
    IdentityProof p;
    p.signature = r.bytes("signature");
    return strictResult(r, std::move(p));
}

// PairingRequest

json PairingRequest::toJSON() const { return json{{"code", code}, {"requestNonce", base64(requestNonce)}}; }

std::optional<PairingRequest> PairingRequest::fromJSON(const json& value) {
    StrictReader r(value);
    PairingRequest p;
    // The code is text, so leading zeros survive: "0042" stays "0042", while a bare JSON number in
    // its place fails the record.
    p.code = r.text("code");
    p.requestNonce = r.bytes("requestNonce");
    return strictResult(r, std::move(p));
}

// PairingResult

json PairingResult::toJSON() const {
    // nlohmann turns a brace list into an object only if every entry is a pair that starts with a
    // string. One entry of another shape would make this an array, which fromJSON refuses.
    return json{{"status", raw(status)},
                {"attemptsLeft", attemptsLeft},
                {"requestNonce", base64(requestNonce)},
                {"message", message}};
}

std::optional<PairingResult> PairingResult::fromJSON(const json& value) {
    StrictReader r(value);
    PairingResult p;
    p.status = r.enumeration<PairingStatus>("status");
    // The range is 0 to 255; 256 or -1 fails the record and is not wrapped.
    p.attemptsLeft = r.integer<uint8_t>("attemptsLeft");
    p.requestNonce = r.bytes("requestNonce");
    p.message = r.text("message");
    return strictResult(r, std::move(p));
}

// PairingPrompt

json PairingPrompt::toJSON() const { return json{{"nonce", base64(nonce)}, {"hostName", hostName}}; }

std::optional<PairingPrompt> PairingPrompt::fromJSON(const json& value) {
    StrictReader r(value);
    PairingPrompt p;
    p.nonce = r.bytes("nonce");
    p.hostName = r.text("hostName");
    return strictResult(r, std::move(p));
}

// PairingApply

json PairingApply::toJSON() const {
    return json{
        {"requestID", base64(requestID)}, {"deviceID", deviceID},       {"displayName", displayName}, {"model", model},
        {"appVersion", appVersion},       {"fingerprint", fingerprint}, {"requestedAt", requestedAt}};
}

std::optional<PairingApply> PairingApply::fromJSON(const json& value) {
    StrictReader r(value);
    PairingApply p;
    p.requestID = r.bytes("requestID");
    p.deviceID = r.text("deviceID");
    p.displayName = r.text("displayName");
    p.model = r.text("model");
    p.appVersion = r.text("appVersion");
    p.fingerprint = r.text("fingerprint");
    // Read as a double, so fractions of a second are kept. The time comes from the sender's clock,
    // so a comparison with local time includes the difference between the two clocks.
    p.requestedAt = r.number("requestedAt");
    return strictResult(r, std::move(p));
}

// PairingDecision

json PairingDecision::toJSON() const {
    return json{
        {"status", raw(status)}, {"requestID", base64(requestID)}, {"message", message}, {"expiresIn", expiresIn}};
}

std::optional<PairingDecision> PairingDecision::fromJSON(const json& value) {
    StrictReader r(value);
    PairingDecision p;
    p.status = r.enumeration<PairingDecisionStatus>("status");
    p.requestID = r.bytes("requestID");
    p.message = r.text("message");
    // Anything above 65535 fails the whole record, message and status included, and is not cut
    // down to fit.
    p.expiresIn = r.integer<uint16_t>("expiresIn");
    return strictResult(r, std::move(p));
}

// TrustRevocation

json TrustRevocation::toJSON() const { return json{{"targetDeviceID", targetDeviceID}, {"reason", reason}}; }

std::optional<TrustRevocation> TrustRevocation::fromJSON(const json& value) {
    StrictReader r(value);
    TrustRevocation t;
    t.targetDeviceID = r.text("targetDeviceID");
    // Free text here, whereas the key of the same name in SessionTermination holds an integer.
    // Neither record can therefore be read from the other's JSON.
    t.reason = r.text("reason");
    return strictResult(r, std::move(t));
}

// SessionTermination

json SessionTermination::toJSON() const { return json{{"reason", raw(reason)}, {"message", message}}; }

std::optional<SessionTermination> SessionTermination::fromJSON(const json& value) {
    StrictReader r(value);
    SessionTermination s;
    // A code that fromRaw refuses loses the message too, because the record is dropped and does
    // not keep its initial kickedByHost.
    s.reason = r.enumeration<SessionTerminationReason>("reason");
    s.message = r.text("message");
    return strictResult(r, std::move(s));
}

// ShortcutsCenterItem

json ShortcutsCenterItem::toJSON() const {
    // These five are written even when empty. The optional ones below depend on being set, not on
    // having content, so an empty apps list is written as [] and no list writes no key.
    json j{{"id", id}, {"name", name}, {"desc", desc}, {"kind", kind}, {"symbol", symbol}};
    if (binding) j["binding"] = *binding;
    if (apps) j["apps"] = *apps;
    if (script) j["script"] = *script;
    if (systemName) j["systemName"] = *systemName;
    if (builtin) j["builtin"] = *builtin;
    return j;
}

std::optional<ShortcutsCenterItem> ShortcutsCenterItem::fromJSON(const json& value) {
    if (!value.is_object()) return std::nullopt;
    ShortcutsCenterItem item;
    auto id = pj::string(value, "id");
    // An item without a usable id gets a new one on each read, so reading the same text twice
    // gives two items that do not compare equal.
    item.id = id ? std::move(*id) : freshID();
    item.name = pj::string(value, "name").value_or("");
    // Catches an empty name as well as a missing one. An item with an empty name therefore does
    // not survive a round trip: it comes back as kUnnamed.
    if (item.name.empty()) item.name = kUnnamed;
    item.desc = pj::string(value, "desc").value_or("");
    // The default stands in only when no string was read; unlike name, no test for an empty one
    // follows.
    item.kind = pj::string(value, "kind").value_or(std::string(kDefaultKind));
    item.symbol = pj::string(value, "symbol").value_or("");
    item.binding = pj::string(value, "binding");
    item.apps = stringList(value, "apps");
    item.script = pj::string(value, "script");
    item.systemName = pj::string(value, "systemName");
    item.builtin = pj::string(value, "builtin");
    return item;
}

// ShortcutsCenterEnvelope

json ShortcutsCenterEnvelope::toJSON() const {
    // Starts as an explicit array because a default json value is null; with no items the key is
    // then written as [].
    json list = json::array();
    for (const auto& i : items) list.push_back(i.toJSON());
    json j{{"op", op}, {"items", std::move(list)}};
    if (item) j["item"] = item->toJSON();
    if (id) j["id"] = *id;
    if (apps) j["apps"] = *apps;
    if (shortcutNames) j["shortcutNames"] = *shortcutNames;
    j["ok"] = ok;
    j["message"] = message;
    return j;
}

std::optional<ShortcutsCenterEnvelope> ShortcutsCenterEnvelope::fromJSON(const json& value) {
    if (!value.is_object()) return std::nullopt;
    ShortcutsCenterEnvelope e;
    e.op = pj::string(value, "op").value_or("");
    // A missing list, an empty one and a spoilt one all leave items empty, so the caller cannot
    // tell them apart.
    if (const json* list = pj::array(value, "items")) {
        for (const json& element : *list) {
            // An empty object still counts as an item: [{}, {}] reads as two items named kUnnamed,
            // each with its own fresh id. For [{}, 5] the first is stored, then the 5 clears it
            // again.
            auto read = ShortcutsCenterItem::fromJSON(element);
            if (!read) {
                e.items.clear();  // one element that is no object empties the whole list
                break;
            }
            e.items.push_back(std::move(*read));
        }
    }
    if (const json* object = pj::objectValue(value, "item")) e.item = ShortcutsCenterItem::fromJSON(*object);
    e.id = pj::string(value, "id");
    e.apps = stringList(value, "apps");
    e.shortcutNames = stringList(value, "shortcutNames");
    // Silence means success: a missing or ill-typed flag reads as true. A failure has to be
    // written out, which toJSON does by writing the key in either case.
    e.ok = pj::boolean(value, "ok").value_or(true);
    e.message = pj::string(value, "message").value_or("");
    return e;
}

// The text forms are the same for every record.
#define LUMARO_JSON_TEXT(Record)                                                         \
    std::optional<std::string> Record::jsonText() const { return pj::encode(toJSON()); } \
    std::optional<Record> Record::fromJSONText(std::string_view text) { return pj::readRecord<Record>(text); }

// Each record that declares the text forms needs a line here; without one, code that uses them
// fails to link.
LUMARO_JSON_TEXT(IdentityHello)
LUMARO_JSON_TEXT(IdentityProof)
LUMARO_JSON_TEXT(PairingRequest)
LUMARO_JSON_TEXT(PairingResult)
LUMARO_JSON_TEXT(PairingPrompt)
LUMARO_JSON_TEXT(PairingApply)
LUMARO_JSON_TEXT(PairingDecision)
LUMARO_JSON_TEXT(TrustRevocation)
LUMARO_JSON_TEXT(SessionTermination)
LUMARO_JSON_TEXT(ShortcutsCenterItem)
LUMARO_JSON_TEXT(ShortcutsCenterEnvelope)

#undef LUMARO_JSON_TEXT
