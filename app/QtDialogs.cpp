#include "app/QtDialogs.h"

#include "app/FileDialog.h"
#include "app/NameOnlyIconProvider.h"

#include <QFileDialog>
#include <QMessageBox>

std::optional<QString> TQtDialogs::ExecuteFileDialog(QWidget* Parent, const TFileDialog& Dialog) {
    // Declared first, so destroyed after the dialog that uses it.
    TNameOnlyIconProvider Icons;
    QFileDialog Box(Parent, Dialog.Title, Dialog.InitialDir);
    // Qt's own dialog, whose icons come from Icons: a platform dialog would
    // sniff special files itself.
    Box.setOption(QFileDialog::DontUseNativeDialog);
    Box.setIconProvider(&Icons);
    const bool Save = Dialog.Kind() == TFileDialog::TKind::Save;
    Box.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The open dialog accepts any name; the caller decides what a missing file means.
    Box.setFileMode(QFileDialog::AnyFile);
    Box.setNameFilters(NameFilters(Dialog.Filter));
    Box.setDefaultSuffix(Dialog.DefaultExt);
    if (!Dialog.FileName.isEmpty())
        Box.selectFile(Dialog.FileName);
    if (Box.exec() != QDialog::Accepted || Box.selectedFiles().isEmpty())
        return std::nullopt;
    return Box.selectedFiles().constFirst();
}

TModalResult TQtDialogs::MessageBox(QWidget* Parent, const QString& Text, const QString& Caption,
                                    TMessageButtons Buttons, TMessageIcon Icon) {
    return DetailedMessageBox(Parent, Text, Caption, Buttons, Icon, QString());
}

TModalResult TQtDialogs::DetailedMessageBox(QWidget* Parent, const QString& Text,
                                            const QString& Caption, TMessageButtons Buttons,
                                            TMessageIcon Icon, const QString& Detail) {
    const QMessageBox::StandardButtons Standard = Buttons == TMessageButtons::OkCancel
                                                      ? QMessageBox::Ok | QMessageBox::Cancel
                                                      : QMessageBox::Ok;
    QMessageBox Box(Icon == TMessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    Caption, Text, Standard, Parent);
    Box.setInformativeText(Detail);
    return Box.exec() == QMessageBox::Ok ? TModalResult::Ok : TModalResult::Cancel;
}

QStringList NameFilters(const QString& Filter) {
    const QStringList Parts = Filter.split(QLatin1Char('|'));
    QStringList Filters;
    for (qsizetype I = 0; I + 1 < Parts.size(); I += 2) {
        QStringList Patterns = Parts[I + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& Pattern : Patterns)
            if (Pattern == QLatin1String("*.*"))
                Pattern = QStringLiteral("*");
        Filters << QStringLiteral("%1 (%2)").arg(Parts[I], Patterns.join(QLatin1Char(' ')));
    }
    return Filters;
}
