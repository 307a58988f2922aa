/*
 * Builds the lookup table that leads from a message's kind to the functions that describe it and
 * act on it. The handler list gives the functions for each kind, the table joins that list once
 * with the data columns of kColumns, and two accessors serve the finished rows. A handler gets a
 * Call, usually offers its debug line first, then unpacks the payload and does nothing more when
 * the payload is of another type. Handlers that take a work from their row must have it admitted
 * before they start, and mark it finished on the link's ledger once the queued task runs or the
 * answer is in.
 */
#include "net/InboundRoutes.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <vector>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMLanguage.h"
#include "l10n/LMLocalization.h"
#include "net/InboundDebugLine.h"
#include "net/MacInboundDispatcher.h"
#include "net/MacSecondaryPeer.h"
#include "net/MacServerManager.h"

namespace {

using Kind = LumaroMessage::Kind;
using Treatment = TrustGatePolicy::Treatment;
using Work = LinkWorkLedger::Work;
using InboundRoutes::Call;
using InboundRoutes::Columns;
using InboundRoutes::HubCall;
using InboundRoutes::kColumns;
using InboundRoutes::Row;
using InboundRoutes::SlotCall;
using InboundRoutes::Where;
using lumaro_log::log;

// --- debug lines: "[Lumaro] recv " and the case with its values ---

std::string lineFlag(bool value) { return value ? "true" : "false"; }

// Upper-case hex without a prefix or leading zeros: 255 gives "FF" and 0 gives "0". The longest
// result is 16 digits and the closing null, 17 bytes, so the buffer has room to spare. The cast
// makes the argument match %llX on platforms where uint64_t is a plain unsigned long.
std::string lineHex(uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(value));
    return buf;
}

// The free text that the describe functions below print from a message (ids, an op, a target, a
// language) goes through here, so one escaping rule holds for these lines.
std::string lineText(std::string_view text) { return LumaroGestureLog::escaped(text, 200); }

// The view is copied into a string first because a string literal and a string_view cannot be
// joined with +. The callers then append their values to the returned string.
std::string recvLine(std::string_view rest) { return "[Lumaro] recv " + std::string(rest); }

// A payload of another type prints as "?", so the line is still written. The describe lambdas in
// build() differ: they return nullopt in that case and there is no line at all.
template <class T>
std::string lineFlagOf(const LumaroMessage& m) {
    const auto* v = m.as<T>();
    return v ? lineFlag(*v) : "?";
}

// A line of the case name alone.
template <const char* Text>
std::optional<std::string> bare(const LumaroMessage&, bool) {
    // The text is a template argument, not a parameter, so each name makes its own function with
    // exactly the signature of Describe. A lambda that captured the text could not be stored in
    // that plain function pointer.
    return recvLine(Text);
}
// The case name and the flag it carries.
template <const char* Text>
std::optional<std::string> withFlag(const LumaroMessage& m, bool) {
    return recvLine(Text) + lineFlagOf<bool>(m);
}

// These are named arrays because a string literal cannot be passed as a template argument itself,
// while an array with static storage can.
constexpr char kSwitchInputSource[] = "switchInputSource";
constexpr char kOpenTap[] = "openTap";
constexpr char kTripleTap[] = "tripleTap";
constexpr char kThreeFingerTap[] = "threeFingerTap";
constexpr char kThreeFingerSwipeUp[] = "threeFingerSwipeUp";
constexpr char kThreeFingerSwipeDown[] = "threeFingerSwipeDown";
constexpr char kRequestFrontmostApp[] = "requestFrontmostApp";
// What happens, not which keys: a label or code could carry what the user typed.
constexpr char kKeyCombo[] = "keyCombo press";
// The texts used with withFlag end in "=" or a space, since the flag is appended with nothing
// between. kRotate with a true flag gives "[Lumaro] recv rotateTwoFinger cw=true", and
// kBootAutoLock gives "[Lumaro] recv bootAutoLock true".
constexpr char kWindowDrag[] = "threeFingerWindowDrag start=";
constexpr char kRotate[] = "rotateTwoFinger cw=";
constexpr char kTwoFingerSwipe[] = "twoFingerSwipe forward=";
constexpr char kThreeFingerSwipe[] = "threeFingerSwipeHorizontal forward=";
constexpr char kBootAutoLock[] = "bootAutoLock ";
constexpr char kMicWanted[] = "micWanted ";
constexpr char kVolumeHold[] = "volumeHold holding=";
constexpr char kSpectrumRequest[] = "audioSpectrumRequest ";

}  // namespace

// The rows, built where the dispatcher's own steps (its gate log, its ledger, its queues) are
// within reach of the handlers.
struct InboundRouteHandlers {
    // What acts on one kind; a kind without a row here has no handler of its own.
    struct Handlers {
        // The key that table() compares with the kind of a column row.
        Kind kind{};
        // This and the three pointers below start as null, so an entry in build() names just the
        // ones it has, and a null carries the meaning given at the same field of Row.
        InboundRoutes::Describe describe = nullptr;
        InboundRoutes::Handle handle = nullptr;
        InboundRoutes::AtHub atHub = nullptr;
        InboundRoutes::AtSlot atSlot = nullptr;
    };
    // The list is needed only while table() is being made. The function pointers copied out of it
    // stay valid after the vector is gone.
    static std::vector<Handlers> build();
};

// The lambdas capture nothing, which is what lets them turn into plain function pointers; a
// handler gets what it needs through its Call. The order of the entries has no effect on rows(),
// which follows kColumns. An entry whose kind is not in kColumns never reaches the table, so a new
// kind needs both its columns and, if it acts, an entry here.
std::vector<InboundRouteHandlers::Handlers> InboundRouteHandlers::build() {
    using D = MacInboundDispatcher;
    using Line = std::optional<std::string>;
    using InboundDebugLine::caseName;
    using InboundDebugLine::shortest;
    return {
        {.kind = Kind::touchDelta,
         .describe = [](const LumaroMessage& m, bool trusted) -> Line {
             const auto* d = m.as<TouchDelta>();
             // as<T>() gives null when the payload is not a T. Returning nullopt then means there
             // is no line for this message.
             if (!d) return std::nullopt;
             // This is the one describe function here that uses the accessibility flag; the others
             // leave that parameter unnamed.
             return recvLine("touchDelta dx=") + shortest(d->dx) + " dy=" + shortest(d->dy) +
                    " trusted=" + lineFlag(trusted);
         },
         .handle =
             [](const Call& c) {
                 auto& s = c.dispatcher.s_;
                 // Offered before the payload is looked at, so a message with an unexpected
                 // payload still reaches debugLine, and the describe function decides whether a
                 // line comes of it.
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* d = c.message.as<TouchDelta>()) {
                     // The same deltas serve two purposes. After threeFingerWindowDrag has begun a
                     // drag they move the window, and once isDragging() is false again they move
                     // the pointer, so the order in which start, deltas and end are handled
                     // matters.
                     if (s.windowDrag->isDragging()) {
                         s.windowDrag->move(d->dx, d->dy);
                     } else {
                         s.pointer->move(d->dx, d->dy);
                     }
                 }
             }},
        {.kind = Kind::mouseButton,
         .describe = [](const LumaroMessage& m, bool) -> Line {
             const auto* b = m.as<MouseButton>();
             if (!b) return std::nullopt;
             return recvLine("mouseButton ") + std::to_string(b->button) + " " + std::string(caseName(b->action));
         },
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* b = c.message.as<MouseButton>()) {
                     const bool down = b->action == KeyAction::down;
                     // The haptic answers the press alone and goes out before the click is made. A
                     // full click, down then up, therefore gives one haptic and two calls to
                     // click().
                     if (down) c.dispatcher.environment_.host->sendToPeer(LumaroMessage::haptic(HapticStyle::light));
                     c.dispatcher.s_.pointer->click(b->button, down);
                 }
             }},
        {.kind = Kind::scrollDelta,
         .describe = [](const LumaroMessage& m, bool) -> Line {
             const auto* d = m.as<ScrollDelta>();
             if (!d) return std::nullopt;
             return recvLine("scrollDelta dx=") + shortest(d->dx) + " dy=" + shortest(d->dy);
         },
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* d = c.message.as<ScrollDelta>()) {
                     c.dispatcher.s_.pointer->scroll(d->dx, d->dy, false, D::kScrollSourceTag, std::nullopt,
                                                     std::nullopt, std::nullopt);
                 }
             }},
        {.kind = Kind::keyEvent,
         .describe = [](const LumaroMessage& m, bool) -> Line {
             // The action only: key codes of typed text would spell out passwords.
             const auto* k = m.as<KeyEvent>();
             if (!k) return std::nullopt;
             return recvLine("keyEvent ") + std::string(caseName(k->action));
         },
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* k = c.message.as<KeyEvent>()) {
                     c.dispatcher.s_.keyboard->handle(k->keyCode, k->action == KeyAction::down);
                     // Called after the key has been handled, for the release as well as for the
                     // press.
                     c.dispatcher.environment_.host->probeKeyLatency();
                 }
             }},
        {.kind = Kind::switchInputSource,
         .describe = bare<kSwitchInputSource>,
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 // Copied out of the row so that the queued task can hold it by value. The columns
                 // of this kind must name a work, because the dereference here does not check for
                 // one.
                 const Work work = *c.row.work;
                 // A refusal ends the handler before anything is queued. No finish() is owed then,
                 // since finish() belongs to an admitted work alone.
                 if (!c.dispatcher.admitWork(c.link, work)) return;
                 // The task runs after this handler has returned, when the Call and the references
                 // in it may be gone. It therefore takes its own shared pointers to the dispatcher
                 // and the link, which keep both alive until it has run.
                 c.dispatcher.main().async([self = c.dispatcher.shared_from_this(), link = c.link, work] {
                     // Marked finished as the task starts, not as it ends, so the ledger no longer
                     // counts this request as waiting while the switch is being made.
                     link->work().finish(work);
                     self->s_.inputSources->toggleChineseEnglish();
                     // Read after the toggle, so it is the resulting source that gets remembered
                     // and sent. Both uses take the same reading, which keeps the remembered flag
                     // and the peer's copy in step.
                     const InputSourceInfo info = self->s_.inputSources->currentInputSourceInfo();
                     self->s_.broadcasts->remembered().setIsChinese(info.isChinese);
                     self->environment_.host->sendToPeer(LumaroMessage::inputSource(info));
                 });
             }},
        {.kind = Kind::pinch,
         .describe = [](const LumaroMessage& m, bool) -> Line {
             const auto* d = m.as<float>();
             if (!d) return std::nullopt;
             return recvLine("pinch delta=") + shortest(*d);
         },
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* delta = c.message.as<float>()) c.dispatcher.s_.gestures->pinch(*delta, false);
             }},
        {.kind = Kind::swipeTwoFingerHorizontal,
         .describe = withFlag<kTwoFingerSwipe>,
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* forward = c.message.as<bool>()) c.dispatcher.s_.gestures->browserNavigate(*forward);
             }},
        {.kind = Kind::threeFingerTap,
         .describe = bare<kThreeFingerTap>,
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 c.dispatcher.s_.gestures->lookupDictionary();
             }},
        {.kind = Kind::threeFingerSwipeUp,
         .describe = bare<kThreeFingerSwipeUp>,
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 c.dispatcher.s_.gestures->missionControl();
             }},
        {.kind = Kind::threeFingerSwipeDown,
         .describe = bare<kThreeFingerSwipeDown>,
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 c.dispatcher.s_.gestures->appExpose();
             }},
        {.kind = Kind::threeFingerSwipeHorizontal,
         .describe = withFlag<kThreeFingerSwipe>,
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* forward = c.message.as<bool>()) c.dispatcher.s_.gestures->switchSpace(*forward);
             }},
        {.kind = Kind::openTap,
         .describe = bare<kOpenTap>,
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 c.dispatcher.s_.pointer->doubleClick();
             }},
        {.kind = Kind::rotateTwoFinger,
         .describe = withFlag<kRotate>,
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* cw = c.message.as<bool>()) c.dispatcher.s_.gestures->rotate(*cw);
             }},
        {.kind = Kind::threeFingerWindowDrag,
         .describe = withFlag<kWindowDrag>,
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* start = c.message.as<bool>()) {
                     // One kind carries both ends of the drag and the flag tells them apart. The
                     // start alone is answered with a haptic.
                     if (*start) {
                         c.dispatcher.s_.windowDrag->begin();
                         c.dispatcher.environment_.host->sendToPeer(LumaroMessage::haptic(HapticStyle::medium));
                     } else {
                         c.dispatcher.s_.windowDrag->end();
                     }
                 }
             }},
        {.kind = Kind::haptic,
         .describe = [](const LumaroMessage& m, bool) -> Line {
             const auto* s = m.as<HapticStyle>();
             if (!s) return std::nullopt;
             return recvLine("haptic style=") + std::to_string(platform::rawValue(*s));
         },
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* style = c.message.as<HapticStyle>()) c.dispatcher.s_.haptics->play(*style);
             }},
        {.kind = Kind::tripleTap,
         .describe = bare<kTripleTap>,
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 c.dispatcher.s_.pointer->tripleClick();
             }},
        {.kind = Kind::ping,
         .describe = [](const LumaroMessage& m, bool) -> Line {
             // The heartbeat has no handle, because the hub or the slot's side answers it before
             // the dispatcher's route. The hub is given the debug flag along with the message, as
             // no debugLine call is made here.
             const auto* seq = m.as<uint32_t>();
             if (!seq) return std::nullopt;
             return recvLine("ping seq=") + std::to_string(*seq);
         },
         .atHub = [](const HubCall& c) { c.hub.answerPing(c.message, c.debug); },
         .atSlot = [](const SlotCall& c) { c.slot.answerPing(c.message); }},
        {.kind = Kind::pong,
         .atHub =
             [](const HubCall& c) {
                 // The sequence number is what ties this pong to a round trip. The empty atSlot
                 // below is not the same as leaving it null: an empty function ends the message at
                 // the slot, while null would let a trusted tablet's pong go on to the hub. The
                 // entry for pairingDecision relies on the same difference.
                 if (const auto* seq = c.message.as<uint32_t>()) c.hub.notePongRTT(*seq);
             },
         .atSlot = [](const SlotCall&) {}},
        {.kind = Kind::systemAction,
         .describe = [](const LumaroMessage& m, bool) -> Line {
             const auto* a = m.as<SystemAction>();
             if (!a) return std::nullopt;
             return recvLine("systemAction ") + std::string(caseName(*a));
         },
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* action = c.message.as<SystemAction>())
                     c.dispatcher.s_.systemShortcuts->perform(*action);
             }},
        {.kind = Kind::requestList,
         .describe = [](const LumaroMessage& m, bool) -> Line {
             const auto* k = m.as<ListKind>();
             if (!k) return std::nullopt;
             return recvLine("requestList ") + std::string(caseName(*k));
         },
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 // The link goes along with the list kind so that routeList knows which connection
                 // asked.
                 if (const auto* kind = c.message.as<ListKind>()) c.dispatcher.routeList(*kind, c.link);
             }},
        {.kind = Kind::listSelect,
         .describe = [](const LumaroMessage& m, bool) -> Line {
             const auto* s = m.as<ListSelect>();
             if (!s) return std::nullopt;
             return recvLine("listSelect ") + std::string(caseName(s->kind)) + " index=" + std::to_string(s->index);
         },
         .handle =
             [](const Call& c) {
                 auto& s = c.dispatcher.s_;
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* select = c.message.as<ListSelect>()) {
                     const int index = select->index;
                     // The index counts within the list named by kind, so the same number means a
                     // different item in each case: index 2 pastes a clipboard item under
                     // clipboard and launches an app under installedApps.
                     switch (select->kind) {
                         case ListKind::switchableApps:
                             s.appLists->activateApp(index);
                             break;
                         case ListKind::clipboard:
                             s.clipboard->pasteItem(index);
                             break;
                         case ListKind::installedApps:
                             s.appLists->launchInstalledApp(index);
                             break;
                         case ListKind::touchBarApps:
                             s.appLists->openTouchBarApp(index);
                             break;
                         // Listed so that the switch names this kind too; choosing from this list
                         // starts nothing here beyond the debug line.
                         case ListKind::focusModes:
                             break;
                     }
                 }
             }},
        {.kind = Kind::volumeHold,
         .describe = withFlag<kVolumeHold>,
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* holding = c.message.as<bool>())
                     c.dispatcher.s_.systemShortcuts->setVolumeHold(*holding);
             }},
        {.kind = Kind::keyCombo,
         .describe = bare<kKeyCombo>,
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* combo = c.message.as<KeyCombo>()) {
                     c.dispatcher.s_.systemShortcuts->press(combo->keyCode, combo->modifiers.rawValue(), combo->label);
                 }
             }},
        {.kind = Kind::requestFrontmostApp,
         .describe = bare<kRequestFrontmostApp>,
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 // The workspace and the probe are read on the main queue only. A request that comes
                 // while one waits is answered by that one.
                 const Work work = *c.row.work;
                 if (!c.dispatcher.admitWork(c.link, work)) return;
                 c.dispatcher.main().async([self = c.dispatcher.shared_from_this(), link = c.link, work] {
                     // Must come before the state is read. From here on a new request is no longer
                     // folded into this one and queues a reading of its own, so an app change
                     // after this reading is not hidden by an answer that was already made.
                     link->work().finish(work);
                     self->environment_.host->sendToPeer(
                         LumaroMessage::frontmostApp(self->s_.frontmostApp->currentFrontmostAppInfo()));
                 });
             }},
        {.kind = Kind::requestAppIcon,
         .describe = [](const LumaroMessage& m, bool) -> Line {
             const auto* id = m.as<std::string>();
             if (!id) return std::nullopt;
             return recvLine("requestAppIcon ") + lineText(*id);
         },
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* bundleID = c.message.as<std::string>()) {
                     // The same app asked again while its icon is on the way gets that one answer.
                     const Work work = *c.row.work;
                     // The bundle id is part of what is admitted, and finish() below is given the
                     // same id. The two must match, or the ledger would go on treating this app's
                     // icon as on its way.
                     if (!c.dispatcher.admitWork(c.link, work, *bundleID)) return;
                     // The dispatcher is held weakly here, unlike in the tasks on the main queue,
                     // so a slow icon does not keep it alive. The id is copied because the message
                     // may be gone by the time the callback runs.
                     c.dispatcher.s_.touchBar->iconPNGAsync(
                         *bundleID, [weak = c.dispatcher.weak_from_this(), link = c.link, work,
                                     id = *bundleID](std::optional<platform::Bytes> png) {
                             auto self = weak.lock();
                             // With the dispatcher gone there is no host to send through, so the
                             // callback drops the icon and leaves the ledger alone.
                             if (!self) return;
                             link->work().finish(work, id);
                             // A missing icon is still answered, with empty bytes under the same
                             // id, so the asking side can tell which request came back without a
                             // picture.
                             self->environment_.host->sendToPeer(
                                 LumaroMessage::appIcon(id, png.value_or(platform::Bytes{})));
                         });
                 }
             }},
        {.kind = Kind::touchBarCommand,
         .describe = [](const LumaroMessage& m, bool) -> Line {
             const auto* command = m.as<TouchBarCommand>();
             if (!command) return std::nullopt;
             return recvLine("touchBarCommand ") + InboundDebugLine::describe(*command);
         },
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* command = c.message.as<TouchBarCommand>()) {
                     // Counted, never folded: each command acts, and each keeps its own snapshot.
                     const Work work = *c.row.work;
                     if (!c.dispatcher.admitWork(c.link, work)) return;
                     // The work stays open until the touch bar side calls back, not just until
                     // handle() returns. The callback needs the link's ledger and nothing of the
                     // dispatcher, so it captures only the link and the work.
                     c.dispatcher.s_.touchBar->handle(*command, [link = c.link, work] { link->work().finish(work); });
                 }
             }},
        {.kind = Kind::audioSpectrumRequest,
         .describe = withFlag<kSpectrumRequest>,
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* wanted = c.message.as<bool>()) {
                     if (*wanted) {
                         // The callback goes on being used after this handler has returned, so it
                         // holds its own copy of host and nothing that refers to the Call.
                         c.dispatcher.s_.spectrumTap->start(
                             [host = c.dispatcher.environment_.host](const AudioSpectrum& spectrum) {
                                 host->sendToPeer(LumaroMessage::audioSpectrum(spectrum));
                             });
                     } else {
                         c.dispatcher.s_.spectrumTap->stop();
                     }
                 }
             }},
        {.kind = Kind::shortcutsCenter,
         .describe = [](const LumaroMessage& m, bool) -> Line {
             const auto* e = m.as<ShortcutsCenterEnvelope>();
             if (!e) return std::nullopt;
             return recvLine("shortcutsCenter op=") + lineText(e->op);
         },
         .handle =
             [](const Call& c) {
                 // No debug line is written here. The flag and the whole message are passed on
                 // with the envelope, so that routeShortcutsCenter has what it needs to write one.
                 // The two transfer kinds hand theirs to routeTransfer in the same way.
                 if (const auto* envelope = c.message.as<ShortcutsCenterEnvelope>()) {
                     c.dispatcher.routeShortcutsCenter(*envelope, c.debug, c.message);
                 }
             }},
        {.kind = Kind::volumeSet,
         .describe = [](const LumaroMessage& m, bool) -> Line {
             const auto* v = m.as<float>();
             if (!v) return std::nullopt;
             return recvLine("volumeSet v=") + shortest(*v);
         },
         .handle =
             [](const Call& c) {
                 auto& s = c.dispatcher.s_;
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* level = c.message.as<float>()) {
                     // The result holds the level and mute state that were applied, and is empty
                     // when the volume could not be set.
                     const auto applied = s.volume->set(*level);
                     if (!applied) {
                         log("声音：设定音量失败 —— 输出设备不支持软件音量控制（CoreAudio 查不到 "
                             "VolumeScalar，本机显示器音频就是这样）");
                         // Leaves before the two steps below, so after a failure the remembered
                         // volume stays as it was and the peer gets no volumeState.
                         return;
                     }
                     // The applied values are remembered and sent, not the requested level, so
                     // both sides hold what the device took even where that differs from the
                     // request.
                     s.broadcasts->remembered().setVolume(*applied);
                     c.dispatcher.environment_.host->sendToPeer(
                         LumaroMessage::volumeState(applied->level, applied->muted));
                 }
             }},
        {.kind = Kind::displayRequest,
         .handle =
             [](const Call& c) {
                 const SlotRole& role = c.link->role();
                 // The owner comes from the session of the same role that picks the display
                 // service below. Mixing roles would hand one slot's display service the owner of
                 // the other slot.
                 const auto owner = c.dispatcher.roleSession(role).displayOwner();
                 // Every request handed on is answered by its display service at once, so the
                 // dispatcher keeps the time of the answer itself.
                 c.dispatcher.noteHandshakeReply();
                 c.dispatcher.displayService(role).handleHandshakeRequest(owner);
             }},
        {.kind = Kind::gestureTap,
         .describe = [](const LumaroMessage& m, bool) -> Line {
             const auto* t = m.as<GestureTap>();
             if (!t) return std::nullopt;
             // The modifiers are printed in hex after a literal "0x": a value of 256 reads
             // "flags=0x100".
             return recvLine("gestureTap gesture=") + std::to_string(platform::rawValue(t->gesture)) + " flags=0x" +
                    lineHex(t->modifiers) + " target=" + lineText(t->target);
         },
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* tap = c.message.as<GestureTap>()) c.dispatcher.performGestureTapWork(*tap);
             }},
        {.kind = Kind::displayClosed,
         .handle = [](const Call& c) { c.dispatcher.displayService(c.link->role()).handleDisplayClosed(); }},
        {.kind = Kind::displayCaptureMode,
         .handle =
             [](const Call& c) {
                 // A payload of another type leaves the capture mode as it is. No debug line is
                 // offered for this kind, nor for displayClosed and displayRequest, and none of
                 // the three has a describe function.
                 if (const auto* mode = c.message.as<DisplayWire::CaptureMode>()) {
                     c.dispatcher.displayService(c.link->role()).handleCaptureModeChange(*mode);
                 }
             }},
        {.kind = Kind::identityHello, .atSlot = [](const SlotCall& c) { c.slot.takeGreeting(c.message); }},
        {.kind = Kind::identityProof, .atSlot = [](const SlotCall& c) { c.slot.takeProof(c.message); }},
        {.kind = Kind::sessionTerminated, .atSlot = [](const SlotCall& c) { c.slot.takeSessionEnd(c.message); }},
        {.kind = Kind::transfer,
         .describe = [](const LumaroMessage& m, bool) -> Line {
             const auto* t = m.as<TransferMessage>();
             if (!t) return std::nullopt;
             // Only the size of the body is printed, never its bytes, so a large transfer still
             // gives a short line.
             return recvLine("transfer op=") + std::string(caseName(t->packet.op)) + " id=" + lineText(t->packet.id) +
                    " body=" + std::to_string(t->body.size());
         },
         .handle = [](const Call& c) { c.dispatcher.routeTransfer(c.message, c.debug, *c.link); }},
        {.kind = Kind::bootAutoLock,
         .describe = withFlag<kBootAutoLock>,
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* enabled = c.message.as<bool>()) {
                     c.dispatcher.s_.bootAutoLock->setEnabled(*enabled, D::kBootAutoLockSource);
                 }
             }},
        {.kind = Kind::micWanted,
         .describe = withFlag<kMicWanted>,
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* wanted = c.message.as<bool>()) c.dispatcher.s_.audioForwarder->setMicWanted(*wanted);
             }},
        {.kind = Kind::pairingApply, .atSlot = [](const SlotCall& c) { c.slot.takePairingApply(c.message); }},
        {.kind = Kind::pairingRequest, .atSlot = [](const SlotCall& c) { c.slot.takeOldCodeRequest(c.message); }},
        {.kind = Kind::trustRevoke, .atSlot = [](const SlotCall& c) { c.slot.takeRevocation(c.message); }},
        {.kind = Kind::pairingDecision, .atSlot = [](const SlotCall&) {}},
        {.kind = Kind::transferSync,
         .handle = [](const Call& c) { c.dispatcher.routeTransfer(c.message, c.debug, *c.link); }},
        {.kind = Kind::appLanguage,
         .describe = [](const LumaroMessage& m, bool) -> Line {
             const auto* text = m.as<std::string>();
             if (!text) return std::nullopt;
             return recvLine("appLanguage ") + lineText(*text);
         },
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* text = c.message.as<std::string>()) {
                     // A text that is no known language is ignored and the current one stays. A
                     // known one is set on the shared localization object, so it holds for the
                     // whole process and not for this connection alone.
                     if (const auto language = LMLanguage::fromRawValue(*text)) LMLocalization::shared().set(*language);
                 }
             }},
        {.kind = Kind::displayMirrorFit,
         .describe = [](const LumaroMessage& m, bool) -> Line {
             const auto* text = m.as<std::string>();
             if (!text) return std::nullopt;
             return recvLine("displayMirrorFit ") + lineText(*text);
         },
         .handle =
             [](const Call& c) {
                 c.dispatcher.debugLine(c.debug, c.message);
                 if (const auto* text = c.message.as<std::string>()) {
                     // As with the language, an unknown text changes nothing. A known one goes to
                     // the display service of the link's own role, so the other slot's picture
                     // keeps its fit.
                     if (const auto fit = DisplayMirrorFit::fromRawValue(*text)) {
                         c.dispatcher.displayService(c.link->role()).applyMirrorFit(*fit, D::kMirrorFitSource);
                     }
                 }
             }},
    };
}

namespace InboundRoutes {

namespace {

// The vector owns the rows and the array points into it. Once byKind is filled, inOrder must not
// grow or be reordered, or those pointers would dangle or lead to the wrong row.
struct Table {
    std::vector<Row> inOrder;
    // Indexed by the raw value of a kind, which must therefore lie in 0 to 255. Null marks a kind
    // without columns.
    std::array<const Row*, 256> byKind{};
};

// Made once and never destroyed: a link's queue may still route a message while the process
// runs its exit handlers, after a static table would have been torn down under it.
const Table& table() {
    // The first call builds the table, and the language makes sure that this happens once even
    // when several threads arrive together. Nothing changes it afterwards, so reading it needs no
    // lock.
    static const Table* const built = [] {
        auto* t = new Table;
        const auto handlers = InboundRouteHandlers::build();
        t->inOrder.reserve(kColumns.size());
        // The columns lead and the handlers follow. A kind with columns but no entry in build()
        // still gets a row, with its four function pointers null.
        for (const Columns& c : kColumns) {
            Row r;
            // Assigns just the Columns part of the row, so the pointers keep their null defaults
            // until a matching entry fills them.
            static_cast<Columns&>(r) = c;
            for (const auto& h : handlers) {
                // The search goes on after a match. Should build() hold two entries for one kind,
                // the later one replaces all four pointers, including with nulls; the two are not
                // merged.
                if (h.kind != c.kind) continue;
                r.describe = h.describe;
                r.handle = h.handle;
                r.atHub = h.atHub;
                r.atSlot = h.atSlot;
            }
            t->inOrder.push_back(r);
        }
        // A separate pass after the last push_back, because a growing vector could move its rows
        // and spoil addresses taken earlier. The loop variable has to be a reference, or the
        // stored address would be that of a copy. If kColumns named a kind twice, rows() would
        // show both and the later one would win here.
        for (const auto& r : t->inOrder) t->byKind[platform::rawValue(r.kind)] = &r;
        return t;
    }();
    return *built;
}

// What a kind nobody listed gets: the gate's strictest answer and nothing else.
const Row& unlisted() {
    // One row shared by all unlisted kinds, with every function pointer null and the columns at
    // their defaults. Its kind field does not tell which kind was asked for, so take that from the
    // message. Like the table, it is never destroyed.
    static const Row* const row = new Row{};
    return *row;
}

}  // namespace

// Always gives a row, so callers need no null check on the row itself, though they do on its
// function pointers. The reference stays valid until the process ends.
const Row& row(LumaroMessage::Kind kind) {
    const Row* found = table().byKind[platform::rawValue(kind)];
    return found ? *found : unlisted();
}

std::span<const Row> rows() { return table().inOrder; }

}  // namespace InboundRoutes
