#include "ui/transfer/qt/TransferDialogs.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QScreen>
#include <QStringList>

#include <vector>

namespace lumaro::qt {

namespace {

// Qt's file list writes sizes and dates in the system's locale; ours follow the app's language,
// which Qt's default locale holds.
class LocalizedFileColumns final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid()) return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        const QFileInfo info = files->fileInfo(source);
        switch (index.column()) {
            case 1:
                return info.isDir() ? QVariant(QString()) : QVariant(QLocale().formattedDataSize(info.size()));
            case 3:
                return QLocale().toString(info.lastModified(), QLocale::ShortFormat);
            default:
                return QIdentityProxyModel::data(index, role);
        }
    }
};

// Qt sizes its dialog for a roomy screen: on a small or scaled one (1366x768 at 2x leaves 384
// pixels) its last row, with Cancel, stood below the screen. It takes no more than the screen's
// free area leaves beside the window manager's title and borders (not known before it shows), and
// Qt places it over its parent inside that area.
void openOnScreen(QFileDialog* dialog) {
    constexpr int kTitleGuess = 32;
    constexpr int kBorderGuess = 4;
    QWidget* parent = dialog->parentWidget();
    if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        const QSize room = screen->availableGeometry().size() - QSize(2 * kBorderGuess, kTitleGuess + kBorderGuess);
        dialog->resize(dialog->size().boundedTo(room));
    }
    dialog->open();
}

QFileDialog* makeDialog(QWidget* parent, const char* name, const std::string& folder) {
    auto* dialog = new QFileDialog(parent, QString(), QString::fromStdString(folder));
    dialog->setObjectName(name);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setProxyModel(new LocalizedFileColumns(dialog));
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    return dialog;
}

// Opens the dialog; `done` gets the first chosen path, or nothing when it was cancelled.
void openForOne(QFileDialog* dialog, TransferDialogs::Done done) {
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty()) {
            done(std::nullopt);
        } else {
            done(files.front().toStdString());
        }
    });
    openOnScreen(dialog);
}

}  // namespace

void TransferDialogs::saveFile(QWidget* parent, const std::string& folder, const std::string& suggestedName,
                               Done done) {
    auto* dialog = makeDialog(parent, "transferSaveDialog", folder);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(QString::fromStdString(suggestedName));
    openForOne(dialog, std::move(done));
}

void TransferDialogs::chooseFolder(QWidget* parent, const std::string& folder, const std::string& prompt,
                                   const std::string& message, Done done) {
    auto* dialog = makeDialog(parent, "transferFolderDialog", folder);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    dialog->setWindowTitle(QString::fromStdString(message));
    openForOne(dialog, std::move(done));
}

void TransferDialogs::chooseFiles(QWidget* parent, const std::string& folder, const std::string& prompt,
                                  const std::string& message, DoneMany done) {
    auto* dialog = makeDialog(parent, "transferFilesDialog", folder);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    dialog->setWindowTitle(QString::fromStdString(message));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        std::vector<std::string> chosen;
        if (result == QDialog::Accepted) {
            for (const auto& file : dialog->selectedFiles()) chosen.push_back(file.toStdString());
        }
        done(std::move(chosen));
    });
    openOnScreen(dialog);
}

}  // namespace lumaro::qt
