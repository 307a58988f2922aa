#include "app/qt/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMLocalization.h"

namespace lumaro::qt {

namespace {

// Qt 6 names a folder's type in the file dialog under QAbstractFileIconProvider, which Qt's
// Chinese catalogue does not carry yet; it has the same words under QFileDialog.
class FileTypeFallback final : public QTranslator {
public:
    explicit FileTypeFallback(const QTranslator& catalogue) : catalogue_(catalogue) {}
    QString translate(const char* context, const char* source, const char*, int n) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
        return catalogue_.translate("QFileDialog", source, nullptr, n);
    }
    bool isEmpty() const override { return false; }

private:
    const QTranslator& catalogue_;
};

}  // namespace

QtTranslations::QtTranslations(platform::NotificationCenter& notifications)
    : translator_(std::make_unique<QTranslator>()), fallback_(std::make_unique<FileTypeFallback>(*translator_)) {
    apply();
    watch_ = notifications.addObserver(LMLocalization::languageDidChange,
                                       [this](const platform::Notification&) { apply(); });
}

QtTranslations::~QtTranslations() {
    watch_ = platform::Subscription();
    if (installed_ && QCoreApplication::instance()) {
        QCoreApplication::removeTranslator(fallback_.get());
        QCoreApplication::removeTranslator(translator_.get());
    }
}

bool QtTranslations::apply() {
    if (installed_) {
        QCoreApplication::removeTranslator(fallback_.get());
        QCoreApplication::removeTranslator(translator_.get());
    }
    installed_ = false;
    // Dates, sizes and file kinds that Qt formats itself follow the language too.
    if (LMLocalization::shared().resolvedEnglish()) {
        const QLocale system = QLocale::system();
        QLocale::setDefault(system.language() == QLocale::English ? system
                                                                  : QLocale(QLocale::English, QLocale::UnitedStates));
        return true;
    }
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    // qt_zh_CN.qm gathers qtbase's (the dialogs', menus' and buttons') and qtmultimedia's texts.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator_->load(chinese, "qt", "_", folder)) {
        LumaroGestureLog::write("🈶 读不到 Qt 的中文翻译（" + folder.toStdString() + "/qt_zh_CN.qm），对话框里是英文");
        return false;
    }
    installed_ = QCoreApplication::installTranslator(translator_.get());
    if (installed_) QCoreApplication::installTranslator(fallback_.get());
    return installed_;
}

}  // namespace lumaro::qt
