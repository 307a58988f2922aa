#include "app/qt/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMLocalization.h"

namespace lumaro::qt {

QtTranslations::QtTranslations(platform::NotificationCenter& notifications)
    : translator_(std::make_unique<QTranslator>()) {
    apply();
    watch_ = notifications.addObserver(LMLocalization::languageDidChange,
                                       [this](const platform::Notification&) { apply(); });
}

QtTranslations::~QtTranslations() {
    watch_ = platform::Subscription();
    if (installed_ && QCoreApplication::instance()) QCoreApplication::removeTranslator(translator_.get());
}

bool QtTranslations::apply() {
    if (installed_) QCoreApplication::removeTranslator(translator_.get());
    installed_ = false;
    if (LMLocalization::shared().resolvedEnglish()) return true;
    // qtbase_zh_CN.qm carries the dialogs', menus' and buttons' texts.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator_->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_", folder)) {
        LumaroGestureLog::write("🈶 读不到 Qt 的中文翻译（" + folder.toStdString() +
                                "/qtbase_zh_CN.qm），对话框里是英文");
        return false;
    }
    installed_ = QCoreApplication::installTranslator(translator_.get());
    return installed_;
}

}  // namespace lumaro::qt
