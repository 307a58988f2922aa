#include "trust/SlotHandshake.h"

#include <algorithm>

using platform::Bytes;

SlotHandshake::SlotHandshake(Environment environment) : env_(std::move(environment)) {}

SlotHandshake::Greeting SlotHandshake::take(const IdentityHello& hello, Tag on) {
    if (!DeviceIdentity::verifyHello(hello)) return Greeting::badSignature;
    // The tablet did not hear the answer: the same answer, so a proof it already sent over the
    // Mac's nonce stays good. Only where it was answered: a repeat on another connection is a
    // greeting of its own and gets a nonce of its own, so a proof copied from the first is
    // worth nothing there.
    if (cache_ && cacheOn_ == on && peerNonce_ == hello.nonce && peerDeviceID_ == hello.deviceID) {
        // The tablet signs the cached nonce again; on this connection that proof counts, also
        // once a good proof spent it.
        const Bytes& cached = cache_->nonce;
        if (std::find(nonces_.begin(), nonces_.end(), cached) == nonces_.end()) rearmed_ = std::make_pair(cached, on);
        return Greeting::repeat;
    }
    keyChanged_ = peerKey_ && *peerKey_ != hello.publicKey;
    peerKey_ = hello.publicKey;
    peerNonce_ = hello.nonce;
    peerDeviceID_ = hello.deviceID;
    greetingOn_ = on;
    // What was answered before belongs to the greeting before.
    cache_.reset();
    cacheOn_.reset();
    proven_ = false;
    failures_ = 0;
    lastNudgeAt_ = 0;
    return Greeting::fresh;
}

void SlotHandshake::takeOver(const SlotHandshake& from, Tag on) {
    keyChanged_ = false;
    peerKey_ = from.peerKey_;
    peerNonce_ = from.peerNonce_;
    peerDeviceID_ = from.peerDeviceID_;
    greetingOn_ = on;
    myNonce_ = from.myNonce_;
    myNonceSpent_ = false;
    spentNonce_.reset();
    rearmed_.reset();
    // Oldest first, so the newest stays in front; as many as these rules remember.
    nonces_.clear();
    for (auto it = from.nonces_.rbegin(); it != from.nonces_.rend(); ++it) remember(*it);
    if (nonces_.empty() && from.myNonce_ && !from.myNonceSpent_) remember(*from.myNonce_);
    cache_ = from.cache_;
    cacheOn_.reset();
    if (cache_) cacheOn_ = on;
    proven_ = false;
    failures_ = 0;
    lastNudgeAt_ = 0;
}

std::optional<IdentityHello> SlotHandshake::answer(bool trustsRecipient) {
    auto hello = makeAnswer(trustsRecipient);
    if (hello) cacheOn_ = greetingOn_;
    return hello;
}

std::optional<IdentityHello> SlotHandshake::reissue(bool trustsRecipient) {
    lastNudgeAt_ = env_.clock.absoluteTime();
    return makeAnswer(trustsRecipient);
}

std::optional<IdentityHello> SlotHandshake::makeAnswer(bool trustsRecipient) {
    auto hello = identity().makeHello(env_.appVersion, std::nullopt);
    if (!hello) return std::nullopt;
    // Another key proves itself over the nonce it was just given.
    if (keyChanged_ && env_.rules.otherKeyForgetsNonces) nonces_.clear();
    keyChanged_ = false;
    myNonce_ = hello->nonce;
    myNonceSpent_ = false;
    rearmed_.reset();
    remember(hello->nonce);
    // Outside the signed bytes, so it may be set after signing.
    hello->trustsRecipient = trustsRecipient;
    cache_ = hello;
    return hello;
}

void SlotHandshake::remember(const Bytes& nonce) {
    std::erase(nonces_, nonce);
    nonces_.insert(nonces_.begin(), nonce);
    if (nonces_.size() > env_.rules.rememberedNonces) nonces_.resize(env_.rules.rememberedNonces);
}

std::optional<IdentityProof> SlotHandshake::signPeerNonce() const {
    if (!peerNonce_) return std::nullopt;
    auto signature = identity().sign(*peerNonce_);
    if (!signature) return std::nullopt;
    return IdentityProof{std::move(*signature)};
}

SlotHandshake::Judged SlotHandshake::judge(const IdentityProof& proof, Tag on) {
    if (!peerKey_ || !myNonce_) return {Proof::noContext};
    if (proven_ && !env_.rules.judgesOnceProven) return {Proof::alreadyProven};

    std::vector<Bytes> candidates = nonces_;
    if (candidates.empty() && !myNonceSpent_) candidates.push_back(*myNonce_);
    if (rearmed_ && rearmed_->second == on) candidates.push_back(rearmed_->first);
    const auto matched = std::find_if(candidates.begin(), candidates.end(), [&](const Bytes& nonce) {
        return DeviceIdentity::verify(proof.signature, nonce, *peerKey_);
    });
    if (matched != candidates.end()) {
        proven_ = true;
        everProven_ = true;
        failures_ = 0;
        if (env_.rules.goodProofSpends) {
            // The nonces this greeting was answered with are spent: a copy of this proof, sent
            // again on any connection, proves nothing.
            spentNonce_ = *matched;
            nonces_.clear();
            myNonceSpent_ = true;
            rearmed_.reset();
        }
        return {Proof::good};
    }
    // A copy of the good proof (another connection, or a replay) is no wrong proof either.
    if (spentNonce_ && DeviceIdentity::verify(proof.signature, *spentNonce_, *peerKey_)) return {Proof::copy};

    // A wrong proof undoes a good one until a proof verifies again.
    proven_ = false;
    ++failures_;
    Judged judged{Proof::wrong, failures_};
    judged.atLimit = failures_ >= env_.rules.failureLimit;
    judged.reissueDue = !judged.atLimit && env_.rules.reissuesAfterFailure &&
                        env_.clock.absoluteTime() - lastNudgeAt_ >= env_.rules.nudgeInterval;
    return judged;
}

void SlotHandshake::forget(Tag on) {
    if (cacheOn_ == on) cacheOn_.reset();
    if (rearmed_ && rearmed_->second == on) rearmed_.reset();
}

void SlotHandshake::reset() {
    peerKey_.reset();
    peerNonce_.reset();
    peerDeviceID_.reset();
    greetingOn_.reset();
    keyChanged_ = false;
    myNonce_.reset();
    nonces_.clear();
    myNonceSpent_ = false;
    spentNonce_.reset();
    cache_.reset();
    cacheOn_.reset();
    rearmed_.reset();
    proven_ = false;
    everProven_ = false;
    failures_ = 0;
    lastNudgeAt_ = 0;
}
