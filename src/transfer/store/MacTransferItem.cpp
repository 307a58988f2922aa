#include "transfer/store/MacTransferItem.h"

#include "platform/UnicodeText.h"
#include "transfer/TransferLimits.h"

std::optional<std::string> MacTransferItem::text() const {
    if (const auto* t = std::get_if<Text>(&body)) return t->text;
    return std::nullopt;
}

std::optional<std::string> MacTransferItem::fileURL() const {
    if (const auto* image = std::get_if<Image>(&body)) return image->url;
    if (const auto* file = std::get_if<File>(&body)) return file->url;
    return std::nullopt;
}

TransferKind MacTransferItem::kind() const {
    if (std::holds_alternative<Image>(body)) return TransferKind::image;
    if (const auto* file = std::get_if<File>(&body)) return TransferKinds::of("", file->name);
    return TransferKind::other;
}

std::optional<std::string> MacTransferItem::syncPlaceholder() const {
    if (std::holds_alternative<Image>(body)) {
        return "［图片］已存到 Mac 的「下载 → Corvix」（离线期间收到，只同步了这条记录）";
    }
    if (const auto* file = std::get_if<File>(&body)) {
        return "［文件］" + file->name + " \u00B7 " + TransferLimits::sizeText(file->bytes) +
               "（在 Mac 上，离线期间只同步了这条记录）";
    }
    return std::nullopt;
}

bool MacTransferItem::isLongText(std::string_view text) {
    if (text.find('\n') != text.npos) return true;
    return platform::prefixOfCharacters(text, 40).size() < text.size();
}
