/*
 * Collects what the user wants to send, draft text and staged files, and hands it to the store.
 * Text set through setDraft, pasted text included, is searched for lines that name existing files;
 * those are staged and leave the text. The picker and drops stage their files directly. The draft
 * lives in the window and is mirrored in draft_ for observers, so the two change together.
 * Sending, pasting, picking and dropping do nothing while the primary tablet is not linked.
 * Callbacks that run later hold the store or alive_ weakly, since either may be gone by then.
 */
#include "ui/transfer/TransferComposer.h"

#include <pwd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "l10n/LMText.h"
#include "platform/Files.h"
#include "platform/UnicodeText.h"
#include "transfer/store/MacTransferStore.h"
#include "ui/transfer/MacTransferWindow.h"

namespace {

// The result is a view into `text` and lives no longer than the characters behind it.
std::string_view trimSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a "file:" URL, escapes decoded; nothing when the text is no valid URL or names
// another host.
std::optional<std::string> fileURLPath(std::string_view url) {
    // Bytes from 0x80 up pass, so a name in raw UTF-8 is accepted, while a space must come as %20.
    // The unsigned cast matters: as negative chars those bytes would fall under the 0x20 limit.
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        // What a URL may not hold unescaped.
        if (byte <= 0x20 || byte == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}') {
            return std::nullopt;
        }
    }
    std::string_view rest = url.substr(std::string_view("file://").size());
    const size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    std::string lowered(host);
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!lowered.empty() && lowered != "localhost") return std::nullopt;
    // A URL that ends at its host gives an empty path, which existingFileURL turns down.
    if (slash == std::string_view::npos) return std::string();
    rest.remove_prefix(slash);
    // Cut before the escapes are decoded, so a name that holds %3F or %23 keeps its question mark
    // or hash.
    if (const size_t end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path.push_back(rest[i]);
            continue;
        }
        // Both digits must be there: in "/a%4" i is 2 and the size 4, so it fails; "/a%41" has
        // size 5 and gives 4 * 16 + 1 = 65, an 'A'.
        if (i + 2 >= rest.size()) return std::nullopt;
        const int high = hexValue(rest[i + 1]);
        const int low = hexValue(rest[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        path.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // A decoded %00 would end the path early in any C call that takes it.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

// Gives one line more than there are newlines: "" is one empty line and "a\n" is "a" and "".
// Joining them with newlines restores the text.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

// The window is kept by reference and must outlive the composer; its draft may already hold text,
// which draft_ starts with.
TransferComposer::TransferComposer(MacTransferWindow& window, ChooseFiles chooseFiles)
    : window_(window), chooseFiles_(std::move(chooseFiles)), draft_(window.draft) {}

TransferComposer::~TransferComposer() { *alive_ = false; }

// Takes one line, as a file URL, a "~" path or an absolute path, and returns the absolute path of
// an existing file that is no directory. Everything else gives nothing and so stays text in the
// draft.
std::optional<std::string> TransferComposer::existingFileURL(std::string_view line) {
    const std::string_view trimmed = trimSpacesAndTabs(line);
    if (trimmed.empty()) return std::nullopt;
    std::string text(trimmed);
    std::string lowered = text.substr(0, 7);
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered == "file://") {
        auto path = fileURLPath(text);
        if (!path) return std::nullopt;
        text = std::move(*path);
    }
    if (!text.empty() && text.front() == '~') {
        // "~" and "~/..." are this user's home, "~name/..." that user's.
        const size_t slash = text.find('/');
        // For "~user/a" the slash is at 5, so the name is the 4 characters from 1 and the rest is
        // "/a". For "~/a" the name is empty.
        const std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        const std::string rest = slash == std::string::npos ? std::string() : text.substr(slash);
        // A name with no account leaves the "~" in place, and the check for a leading slash then
        // rejects the line.
        if (user.empty()) {
            text = platform::files::homeDirectory() + rest;
        } else if (const passwd* entry = ::getpwnam(user.c_str()); entry && entry->pw_dir) {
            text = std::string(entry->pw_dir) + rest;
        }
    }
    // Relative paths are refused, so words such as "and/or" are never looked up on disk.
    if (text.empty() || text.front() != '/') return std::nullopt;
    if (!platform::files::exists(text) || platform::files::isDirectory(text)) return std::nullopt;
    return text;
}

void TransferComposer::setDraft(std::string text) {
    // The window's copy must be written first: absorbDroppedPaths reads the draft from there, and
    // the next line moves the text away.
    window_.draft = text;
    draft_.set(std::move(text));
    absorbDroppedPaths();
}

void TransferComposer::absorbDroppedPaths() {
    const std::string draft = window_.draft;
    // This runs on each setDraft; text without a slash is spared the split and the file lookups.
    if (draft.find('/') == std::string::npos) return;
    std::vector<std::string> paths;
    std::vector<std::string> kept;
    for (auto& line : splitLines(draft)) {
        if (auto path = existingFileURL(line)) {
            paths.push_back(std::move(*path));
        } else {
            kept.push_back(std::move(line));
        }
    }
    if (paths.empty()) return;
    auto& store = window_.store();
    size_t staged = 0;
    for (const auto& path : paths) staged += store.stageFile(path) ? 1 : 0;
    // If the store took none of the files, the draft stays as it was, path lines included.
    if (staged == 0) return;
    // With an existing /tmp/a.png, "hi\n/tmp/a.png\nbye" becomes "hi\nbye". setDraft runs this
    // method again, but the kept lines have just been found to name no file, so that pass normally
    // ends at the empty path list.
    std::string joined;
    for (size_t i = 0; i < kept.size(); ++i) joined += (i ? "\n" : "") + kept[i];
    // Every path line leaves, also those the store refused: the tray and the note tell which.
    setDraft(std::string(platform::trimmingWhiteSpace(joined)));
    store.note(staged == 1 ? std::string(LMShown("已放进待发送，点「发送」"))
                           : LMFormat("%@ 个文件已放进待发送", {staged}));
}

bool TransferComposer::canSend() const {
    if (!window_.primaryConnected()) return false;
    // White space alone is nothing to send; staged files can go without any text.
    return !platform::trimmingWhiteSpace(window_.draft).empty() || !window_.store().staged().get().empty();
}

void TransferComposer::send() {
    if (!canSend()) return;
    // The store trims; the tray empties at once, before anything has gone.
    window_.store().sendStaged(window_.draft);
    // Cleared without setDraft, as an empty draft has no paths to look for.
    window_.draft.clear();
    draft_.set("");
}

void TransferComposer::paste() {
    if (!window_.primaryConnected()) return;
    auto& store = window_.store();
    // The store tries the pasteboard first. Only if it takes nothing is the text added to the end
    // of the draft, where pasted file paths are staged as well.
    if (store.pasteFromPasteboard()) return;
    const auto text = store.pasteboardText();
    if (!text || text->empty()) return;
    setDraft(window_.draft + *text);
    window_.inputFocused().set(false);
    window_.inputFocused().set(true);
}

void TransferComposer::pickFiles() {
    if (!window_.primaryConnected() || !chooseFiles_) return;
    std::weak_ptr<bool> alive = alive_;
    chooseFiles_(LMText(pickerPrompt), LMText(pickerMessage), [this, alive](std::vector<std::string> chosen) {
        // The choice may arrive after the composer has gone, so `this` is used only once the weak
        // pointer has locked.
        if (!alive.lock() || chosen.empty()) return;
        auto& store = window_.store();
        size_t staged = 0;
        for (const auto& path : chosen) staged += store.stageFile(path) ? 1 : 0;
        if (staged > 0) {
            store.note(LMCount(static_cast<int64_t>(staged), LMShown("已加入 1 个待发送文件，点发送才算真的发"),
                               LMShown("已加入 %@ 个待发送文件，点发送才算真的发")));
        }
    });
}

bool TransferComposer::handleDrop(std::vector<DroppedItem> items) {
    // The drop is still reported as handled, though its items are ignored.
    if (!window_.primaryConnected()) return true;
    auto* executor = window_.executor();
    auto store = window_.storePointer();
    for (auto& item : items) {
        switch (item.kind) {
            case DroppedItem::Kind::file: {
                // After the drop has finished, as the data would arrive.
                auto stage = [weak = std::weak_ptr<MacTransferStore>(store), path = std::move(item.path)] {
                    // Only the store is needed, and weakly: a waiting item neither keeps it alive
                    // nor depends on this composer.
                    if (auto s = weak.lock()) s->stageFile(path);
                };
                if (executor) {
                    executor->mainQueue().async(std::move(stage));
                } else {
                    stage();
                }
                break;
            }
            case DroppedItem::Kind::png:
                if (!item.png.empty()) writeDroppedImage(std::move(item.png));
                break;
            case DroppedItem::Kind::other:
                break;
        }
    }
    return true;
}

void TransferComposer::writeDroppedImage(platform::Bytes png) {
    auto store = window_.storePointer();
    // The UUID keeps the paths of two dropped pictures apart; without one the picture is not
    // written.
    const auto uuid = store->makeUUID();
    if (!uuid) return;
    const std::string path = platform::files::joinPath(store->temporaryDirectory(), "拖入图片-" + *uuid + ".png");
    auto* executor = window_.executor();
    auto write = [weak = std::weak_ptr<MacTransferStore>(store), executor, path, png = std::move(png)] {
        // Cleared so that an error left by an earlier call is not reported as this one's.
        errno = 0;
        // The user's picture stays theirs in a shared temporary folder.
        const bool written = platform::files::atomicWrite(
            path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), 0600);
        // errno belongs to the thread that wrote, so it becomes text here, before `done` moves to
        // the main queue. A failure that set no errno is reported as EIO.
        const std::string error = written ? std::string() : std::string(std::strerror(errno ? errno : EIO));
        auto done = [weak, path, written, error] {
            auto s = weak.lock();
            if (!s) return;
            if (written) {
                s->stageFile(path);
            } else {
                s->note(LMFormat("拖入的图片写临时文件失败：%@", {error}));
            }
        };
        if (executor) {
            // Staging and the note go back to the main queue, and the store is locked only there.
            executor->mainQueue().async(std::move(done));
        } else {
            done();
        }
    };
    // The picture is written off the main queue, like a drop's data arriving.
    if (executor) {
        executor->globalQueue(platform::Priority::utility).async(std::move(write));
    } else {
        write();
    }
}

void TransferComposer::setDropTargeted(bool targeted) { window_.fileDropTargeted = targeted; }

std::string TransferComposer::zoneTitle() const {
    // The zone's texts are the app's own, looked up by their Chinese text.
    if (window_.fileDropTargeted) return LMText("松手就放进待发送");
    return LMText("把文件拖到这里");
}

std::string TransferComposer::zoneHint() const {
    // The hint doubles as the count of the tray: with files staged it gives their number instead
    // of pointing to the picker.
    const auto count = window_.store().staged().get().size();
    if (count == 0) return LMText("也可以点左边的回形针选");
    return LMFormat("%@ 个待发送", {count});
}
