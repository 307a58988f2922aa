// What the transfer window offers on one item: show its file, open it, copy it.
#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "platform/Files.h"
#include "transfer/TransferKind.h"
#include "transfer/store/MacTransferStore.h"
#include "transfer/store/TransferReceiver.h"

namespace {

// Shared by showing and opening: the item has a path, but nothing exists there any more.
const char* const kFileGone = LMShown("本地找不到这个文件了（被删掉或搬走了）");

// Compares the eight bytes that start every PNG file. The size test has to come first, or the
// comparison would read past the end of a shorter buffer.
bool hasPNGSignature(const platform::Bytes& bytes) {
    static constexpr uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return bytes.size() >= sizeof signature && std::equal(std::begin(signature), std::end(signature), bytes.begin());
}

}  // namespace

// Separates an item that has no local path from one whose file has since vanished, so that the
// user reads the right reason in each case.
void MacTransferStore::revealInFinder(const MacTransferItem& item) {
    const auto path = item.fileURL();
    if (!path) {
        note(LMShown("这条内容没有本地文件"));
        return;
    }
    if (!platform::files::exists(*path)) {
        note(kFileGone);
        return;
    }
    environment_.files->revealFile(*path);
}

void MacTransferStore::openWithDefaultApp(const MacTransferItem& item) {
    const auto path = item.fileURL();
    if (!path) {
        note(LMShown("本地没有这个文件"));
        return;
    }
    if (!platform::files::exists(*path)) {
        note(kFileGone);
        return;
    }
    // Called only once the file is known to exist, so the window keeps its place when there is
    // nothing to open. The callback is optional.
    if (environment_.lowerBehind) environment_.lowerBehind();
    if (const auto* file = std::get_if<MacTransferItem::File>(&item.body);
        file && TransferKinds::of("", file->name) == TransferKind::pdf) {
        // True means that the request was handed over, not that the document is showing; a later
        // failure arrives through the callback in `openInSystemPreview`.
        if (openInSystemPreview(*path)) return;
        note(LMShown("没找到系统「预览」，改用默认程序打开"));
    }
    environment_.files->openFile(*path);
}

// The log gets the tool, the path and the reason, while the user sees a short note that depends
// only on whether the file was being shown or opened.
void MacTransferStore::workspaceFailed(bool revealing, const std::string& tool, const std::string& path,
                                       const std::string& why) {
    LumaroGestureLog::write("[传输] " + tool + (revealing ? " 没能显示「" : " 没能打开「") + path + "」：" + why);
    note(revealing ? LMShown("没能在文件管理器里显示：dbus-send 和 xdg-open 都没成功")
                   : LMShown("没能打开：xdg-open 不可用或出错了"));
}

bool MacTransferStore::openInSystemPreview(const std::string& path) {
    const auto application = environment_.files->applicationFor(previewBundleID);
    if (!application) return false;
    // The callback holds the store weakly because it may run after the store is gone, in which
    // case the error is dropped. A failure here adds a note and does not fall back to the default
    // program.
    environment_.files->openFile(path, *application, [weak = weakSelf()](std::optional<std::string> error) {
        if (!error) return;
        // `note` hops to the main queue itself.
        if (auto self = weak.lock()) self->note(LMFormat("预览打开失败：%@", {*error}));
    });
    return true;
}

// PNG input is returned unchanged, and anything else goes through the converter. An empty result
// counts as a failure, so the caller never receives an empty image.
std::optional<platform::Bytes> MacTransferStore::pngOf(const platform::Bytes& image) {
    if (image.empty()) return std::nullopt;
    if (hasPNGSignature(image)) return image;
    auto converted = environment_.images->pngData(image);
    if (!converted || converted->empty()) return std::nullopt;
    return converted;
}

void MacTransferStore::copyToPasteboard(const MacTransferItem& item) {
    auto& board = *environment_.pasteboard;
    board.clearContents();
    if (std::holds_alternative<MacTransferItem::Text>(item.body)) {
        board.writeText(wholeText(item).value_or(""));
        note(LMShown("已复制文字"));
        return;
    }
    if (const auto* image = std::get_if<MacTransferItem::Image>(&item.body)) {
        // Only PNG bytes go out as they are: other formats under the PNG type paste as nothing.
        std::optional<platform::Bytes> png;
        // The bytes already held are tried first. The file is read only when there are none or
        // they cannot be turned into PNG, and the read is given the same size limit as a preview.
        if (const auto held = image->preview.bytes()) png = pngOf(*held);
        if (!png && image->url) {
            if (auto bytes = platform::files::readFile(*image->url, TransferReceiver::maxPreviewBytes)) {
                png = pngOf(platform::Bytes(bytes->begin(), bytes->end()));
            }
        }
        if (!png) {
            note(LMShown("这个图片已经不在本地了"));
            return;
        }
        board.writePNG(*png);
        note(LMShown("已复制图片"));
        return;
    }
    // A file is copied as the text of its path, not as its contents.
    if (const auto* file = std::get_if<MacTransferItem::File>(&item.body); file && file->url) {
        board.writeText(*file->url);
        note(LMShown("已复制文件路径"));
    }
}
