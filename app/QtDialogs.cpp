/*
 * Shows modal Qt boxes built afresh for each call and turns their results into the program's own
 * types. File dialogs take their settings from a TFileDialog, which is only read here; both
 * message boxes share one implementation.
 */
#include "app/QtDialogs.h"

#include "app/FileDialog.h"
#include "app/NameOnlyIconProvider.h"

#include <QFileDialog>
#include <QMessageBox>

std::optional<QString> TQtDialogs::ExecuteFileDialog(QWidget* parent, const TFileDialog& dialog) {
    // Declared first, so destroyed after the dialog that uses it.
    TNameOnlyIconProvider icons;
    QFileDialog box(parent, dialog.Title, dialog.InitialDir);
    // Qt's own dialog, whose icons come from Icons: a platform dialog would
    // sniff special files itself.
    box.setOption(QFileDialog::DontUseNativeDialog);
    // The dialog does not take ownership of the provider, so icons must outlive box.
    box.setIconProvider(&icons);
    const bool save = dialog.Kind() == TFileDialog::TKind::Save;
    box.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The open dialog accepts any name; the caller decides what a missing file means.
    box.setFileMode(QFileDialog::AnyFile);
    box.setNameFilters(NameFilters(dialog.Filter));
    box.setDefaultSuffix(dialog.DefaultExt);
    if (!dialog.FileName.isEmpty())
        box.selectFile(dialog.FileName);
    // exec runs a nested event loop, so timers and queued calls still reach the window while the
    // dialog is open. The empty check guards constFirst below.
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return std::nullopt;
    return box.selectedFiles().constFirst();
}

TModalResult TQtDialogs::MessageBox(QWidget* parent, const QString& text, const QString& caption,
                                    TMessageButtons buttons, TMessageIcon icon) {
    return DetailedMessageBox(parent, text, caption, buttons, icon, QString());
}

TModalResult TQtDialogs::DetailedMessageBox(QWidget* parent, const QString& text,
                                            const QString& caption, TMessageButtons buttons,
                                            TMessageIcon icon, const QString& detail) {
    const QMessageBox::StandardButtons standard = buttons == TMessageButtons::OkCancel
                                                      ? QMessageBox::Ok | QMessageBox::Cancel
                                                      : QMessageBox::Ok;
    QMessageBox box(icon == TMessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    caption, text, standard, parent);
    box.setInformativeText(detail);
    // Closing an OK-only box also counts as Ok, because Qt makes a single button the escape
    // button; with two buttons, Escape gives Cancel.
    return box.exec() == QMessageBox::Ok ? TModalResult::Ok : TModalResult::Cancel;
}

QStringList NameFilters(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    // Steps over whole pairs: four parts give i = 0 and 2. A last part without a partner is
    // dropped, and an empty filter gives an empty list.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // Patterns are separated by ';' here but by spaces in Qt: "*.syx;*.mid" becomes "(*.syx
        // *.mid)".
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns)
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        // The two-argument arg fills both places in one pass, so a "%2" inside a description stays
        // as text.
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(QLatin1Char(' ')));
    }
    return filters;
}
