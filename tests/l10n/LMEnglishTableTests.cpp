/*
 * Checks the English text table at three levels: single lookups in the shared map, the texts
 * LMText returns while a language is in force, and the plain list of rows. One list of settled
 * pairs drives the first two tests, so a changed translation fails in both. The third walks the
 * rows in their order, compares the doubled keys with a short list, and ties the size of the map
 * to the number of distinct keys. Texts are compared exactly, so an altered space, quote mark or
 * ellipsis counts as a difference.
 */
#include <gtest/gtest.h>

#include <map>

#include "l10n/LMEnglishTable.h"
#include "l10n/LMText.h"
#include "platform/Clock.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ScopedLocalization.h"

namespace {

// The texts whose English is settled, typed byte for byte; repeated keys with the value that
// stays.
// clang-format off
const LMEnglishTable::Row kFixedRows[] = {
    {"%@ 字", "%@ characters"},
    {"不启用", "Not Now"},
    {"启用", "Turn On"},
    {"%@ 个待发送", "%@ waiting to send"},
    {"已选 %@ 条", "%@ selected"},
    {"%@（匹配中）", "%@ (matching)"},
    {"%@（已连接）", "%@ (connected)"},
    {"Mac 正忙（还有 %@ 条没跑完），这条先跳过了",
     "Mac is busy (there are still %@ items not finished), this one is skipped first"},
    {"共 %@ 个", "Total %@"},
    {"已与「%@」配对", "Paired with \"%@\""},
    {"已发 %@", "Sent %@"},
    {"已执行「%@」", "\"%@\" has been executed"},
    {"已配对 %@ 台设备", "%@ devices paired"},
    {"收到 %@", "Received %@"},
    {"收到 %@ 条新内容", "%@ new items received"},
    {"未知操作：%@", "Unknown operation: %@"},
    {"正在传输 %@%", "Transmitting %@%"},
    {"版本 v%@", "Version v%@"},
    {"状态：%@", "State: %@"},
    {"窗口动作：%@", "Window action: %@"},
    {"系统快捷指令：%@", "System shortcut command: %@"},
    {"错误：%@", "Error: %@"},
    {"撤销对「%@」的信任？", "Remove trust for “%@”?"},
    {"%@ 秒后自动作废", "Expires in %@ s"},
    {"%@（未连接）", "%@ (not connected)"},
    {"%@（请求匹配）", "%@ (request pairing)"},
    {"对「%@」", "For “%@”"},
    {"设备：%@（请求匹配）", "Device: %@ (request pairing)"},
    {"请在 Mac 上确认 · 还剩 %@ 秒", "Confirm on your Mac · %@ s left"},
    {"还有 %@ 条请求在排队", "%@ more requests queued"},
    {"选择保存 %@ 条内容的位置", "Choose where to save %@ items"},
    {"更新服务器返回 %d，稍后再试", "Update server returned %d. Try again later."},
    {"当前版本 v%@", "Current version v%@"},
    {"已开启 %d / 3 项", "%d of 3 on"},
    {"当前 v%@", "Current v%@"},
    {"已是最新 · v%@", "Up to date · v%@"},
    {"发现新版本 v%@", "New version v%@ available"},
    {"正在下载 v%@ · %d%%", "Downloading v%@ · %d%%"},
    {"正在校验并安装 v%@…", "Verifying & installing v%@…"},
    {"通道", "Channel"},
    {"安全与隐私", "Security & Privacy"},
    {"开启「开机后自动锁屏」？", "Turn on Lock on Startup?"},
    {"需要提前在 Mac 端开启自动登录和 Corvix 开机自启动。为保障安全，请确保设备处于安全的物理环境。",
     "Requires automatic login and Corvix launch at login on this Mac. For security, keep the device in a physically secure location."},
    {"Mac 面板", "Mac panel"},
    {"Wi-Fi 通道", "Wi-Fi channel"},
    {"传输", "Transfer"},
    {"去授权", "Authorize"},
    {"取消", "Cancel"},
    {"取消匹配", "Unmatch"},
    {"对方没有表明身份（多半是旧版本客户端）。已按策略拦下：输入、画面、快捷指令都不会生效。",
     "The other party did not identify themselves (mostly an old version of the client). Blocked according to policy: input, screen, and shortcut commands will not take effect."},
    {"屏幕录制", "Screen Recording"},
    {"已关闭 · 点「打开」可再启用", "Closed · Click \"Open\" to enable again"},
    {"已发一张图片", "Sent a picture"},
    {"已开启", "Already turned on"},
    {"已授权", "Authorized"},
    {"已提交，需在「系统设置 → 通用 → 登录项」里点一次允许",
     "Submitted, you need to click Allow once in \"System Settings → General → Login Items\""},
    {"已连接 iPad", "iPad connected"},
    {"开机后自动锁屏", "Automatically lock screen after booting"},
    {"开机自动启动", "Start automatically at boot"},
    {"打开", "Open"},
    {"打开日志", "Open Log"},
    {"拒绝", "Reject"},
    {"撤销信任", "Revoke Trust"},
    {"撤销后，这台设备要重新配对才能控制这台 Mac。",
     "Once revoked, the device will need to be paired again before it can control this Mac."},
    {"收到一张图片", "Received a picture"},
    {"收到一条消息", "Received a message"},
    {"放行本次", "Allow This Time"},
    {"文字 · 图片 · 文件（两端都能收发）",
     "Text · Picture · File (can be sent and received at both ends)"},
    {"断开", "Disconnect"},
    {"新设备请求配对", "New device requesting pairing"},
    {"显示器布局", "Display Layout"},
    {"有线", "Wired"},
    {"有线（USB）", "Wired (USB)"},
    {"未连接", "Not Connected"},
    {"检测到未验证的设备", "Unverified device detected"},
    {"模式", "Mode"},
    {"正在校验对端身份…", "Verifying peer identity..."},
    {"点「打开」先启用", "Click \"Open\" to enable it first"},
    {"画质", "Quality"},
    {"画面", "Picture"},
    {"画面尺寸", "Screen Size"},
    {"确定", "OK"},
    {"第二屏幕", "Second Screen"},
    {"等待 iPad 连接…（若 iPad 上显示「自动重连已暂停」，请在那里点「重新连接」）",
     "Wait for iPad to connect... (If \"Automatic reconnection has been paused\" is displayed on iPad, please click \"Reconnect\" there)"},
    {"自动", "Auto"},
    {"设备", "Device"},
    {"调整显示", "Adjust Display"},
    {"跨设备传输", "Cross-Device Transfer"},
    {"辅助功能", "Accessibility"},
    {"还没有配对过设备", "No device has been paired yet"},
    {"退出", "Quit"},
    {"音频", "Audio"},
    {"音频转发到 iPad", "Forward audio to iPad"},
    {"这台设备", "this device"},
    {"Wi-Fi", "Wi-Fi"},
    {"不允许", "Deny"},
    {"不需要输入任何数字。对方点完之后，屏幕中央会弹出「允许 / 不允许」—— 点「允许」即可。",
     "No numbers to type. After the other side taps, an Allow / Deny dialog appears in the middle of the screen — just tap Allow."},
    {"允许", "Allow"},
    {"即将作废", "Expiring soon"},
    {"已发一条消息", "Message sent"},
    {"没能把这块屏设为主显示器（系统拒绝了这次配置）",
     "Couldn't set this screen as the main display (the system rejected the change)"},
    {"没能还原显示器排列（系统拒绝了这次配置）",
     "Couldn't restore the display arrangement (the system rejected the change)"},
    {"等待 iPad 点「请求匹配」", "Waiting for the iPad to tap Request"},
    {"等待这台设备在 iPad 上点「请求匹配」。点完会在这里和屏幕中央弹出确认框。",
     "Waiting for this device to tap Request on the iPad. A confirmation will then appear here and in the middle of the screen."},
    {"设为主显示器", "Set as Main Display"},
    {"这台设备还没出画面：先在它上面打开显示器页面",
     "This device isn't sending a picture yet: open the display page on it first"},
    {"本地网络", "Local Network"},
    {"打开设置", "Open Settings"},
    {"版本更新", "Version"},
    {"正在检查…", "Checking…"},
    {"iPad 通过局域网连 Mac 必需。若显示未授权，点右侧按钮在系统设置里勾上 Corvix。",
     "Required for the iPad to reach your Mac over the local network. If it shows as not allowed, use the button on the right to enable Corvix in System Settings."},
    {"欢迎使用科维", "Welcome to Corvix"},
    {"让 iPad 看到这台 Mac 的画面。不开：连上了也是黑屏。",
     "Lets your iPad see this Mac's screen. Without it: it connects, but the screen stays black."},
    {"让 iPad 的触摸能移动鼠标、敲键盘。不开：画面能看，但点不动。",
     "Lets iPad touches move the pointer and type. Without it: you can watch, but nothing responds."},
    {"让 iPad 在局域网里找到这台 Mac。不开：一直连不上。",
     "Lets your iPad find this Mac on the local network. Without it: it never connects."},
    {"勾选后需要重启 Corvix 才生效", "Restart Corvix after ticking it"},
    {"立即重启", "Restart Now"},
    {"必需的两项都已开启，可以开始了", "Both required permissions are on — you're good to go"},
    {"权限引导", "Permission Guide"},
    {"把 iPad 变成这台 Mac 的触屏。先开启下面三项系统权限 —— 缺任何一项，都会连不上或黑屏。",
     "Turns your iPad into this Mac's touchscreen. Turn on the three permissions below first — missing any one means it will not connect, or it connects to a black screen."},
    {"检查更新", "Check for Updates"},
    {"直接更新", "Update Now"},
    {"前往网页下载", "Open Download Page"},
    {"有新版本可更新，点这里开始", "New version available. Click to update."},
    {"本机直连地址", "Direct Address"},
    {"暂无可用网络地址", "No network address available"},
    {"备忘录", "Notes"},
    {"复制", "Copy"},
    {"正在连接…", "Connecting…"},
    {"清空", "Clear"},
    {"预览", "Preview"},
    {"跟随系统", "Follow System"},
    {"简体中文", "Simplified Chinese"},
    {"中文", "Chinese"},
    {"剪映专业版", "CapCut"},
    {"飞书", "Lark / Feishu"},
    {"钉钉", "DingTalk"},
    {"企业微信", "WeCom"},
    {"微信读书", "WeRead"},
    {"Smart Bar 触控栏", "Smart Bar"},
    {"快捷指令中心：test 跑完「%@」（kind=%@）耗时 %.2fs",
     "Quick Command Center: It took %.2fs to complete test \"%@\" (kind=%@)"},
};
// clang-format on

struct RepeatedKey {
    // The Chinese text that has two rows. The three views point at string literals, which live for
    // the whole run, so nothing here owns memory.
    std::string_view key;
    // English of the row that comes earlier in rows(). Where it differs from the later one, as
    // "memorandum" does for 备忘录, a lookup must no longer return it.
    std::string_view first;
    // English of the row that comes second, the one a lookup has to return. It must agree with the
    // entry for the same key in kFixedRows, since both are checked against the same map.
    std::string_view later;
};

// Having two rows puts a key here, not having two translations: 复制 is listed with Copy twice.
// Doubling a key in the table, or removing a double, means changing this list too, because its
// length is compared with the number of repeated keys found.
const RepeatedKey kRepeatedKeys[] = {
    {"备忘录", "memorandum", "Notes"}, {"复制", "Copy", "Copy"},       {"正在连接…", "Connecting…", "Connecting…"},
    {"清空", "Clear All", "Clear"},    {"预览", "Preview", "Preview"},
};

// Reads the map directly without setting a language, so a failure here points at the table and not
// at the language choice or at LMText.
TEST(LMEnglishTable, FixedRowsLookUpExactly) {
    const auto& table = LMEnglishTable::shared();
    for (const auto& row : kFixedRows) {
        const auto found = table.find(row.key);
        // Has to end the test on a missing key, because the next line reads through the iterator
        // and end() must not be dereferenced. A wrong translation is only recorded, so one run can
        // report several of them.
        ASSERT_NE(found, table.end()) << row.key;
        EXPECT_EQ(found->second, row.english) << row.key;
    }
}

// Sends the same pairs through LMText, which returns either the English of the table or the key
// itself. Placeholders are not filled at this level: "%@ 字" must give "%@ characters" with the
// marker still in it.
TEST(LMEnglishTable, FixedRowsComeOutOfLMTextInEnglishOnly) {
    platform::TestClock clock;
    platform::VirtualExecutor executor(clock);
    {
        // The inner block ends the English scope before the Chinese one is created, so the two
        // language scopes never overlap in this test.
        ScopedLocalization english(executor.mainQueue(), LMLanguage::english);
        for (const auto& row : kFixedRows) EXPECT_EQ(LMText(row.key), row.english) << row.key;
    }
    ScopedLocalization chinese(executor.mainQueue(), LMLanguage::chinese);
    // Having a row must make no difference in Chinese: 取消 stays 取消 and does not turn into Cancel.
    for (const auto& row : kFixedRows) EXPECT_EQ(LMText(row.key), row.key);
}

TEST(LMEnglishTable, RepeatedKeysEndWithTheirLaterValue) {
    // Groups the English values by key in row order, which the shared map cannot show because it
    // keeps one value per key. Keys and values are views, so the texts of the rows must stay alive
    // until the test ends.
    std::map<std::string_view, std::vector<std::string_view>> values;
    for (const auto& row : LMEnglishTable::rows()) values[row.key].push_back(row.english);
    for (const auto& repeated : kRepeatedKeys) {
        // The whole list is compared, so a listed key needs exactly two rows in this order: 清空
        // must give Clear All, then Clear. A third row fails here, and so does a missing key, for
        // which operator[] yields an empty list.
        EXPECT_EQ(values[repeated.key], (std::vector<std::string_view>{repeated.first, repeated.later}))
            << repeated.key;
        // The view is copied into a std::string by hand because that conversion is not implicit.
        EXPECT_EQ(LMEnglishTable::shared().at(std::string(repeated.key)), repeated.later);
    }
    // A new row for a text that already has one would silently replace its English.
    size_t repeats = 0;
    for (const auto& [key, inserted] : values) {
        // A key counts once however many rows it has, and rows with identical English count as a
        // repeat too.
        if (inserted.size() > 1) ++repeats;
    }
    // Five keys are listed, so one more doubled key in the table gives 6 against 5, which the loop
    // over the listed keys would not notice.
    EXPECT_EQ(repeats, std::size(kRepeatedKeys));
    // Rows that share a key must share one entry: 100 rows of which five repeat an earlier key
    // would have to give 95.
    EXPECT_EQ(LMEnglishTable::shared().size(), values.size());
}

}  // namespace
