// The application object's own test program: it needs a TApplication, so it
// has its own main instead of the shared one with a plain QApplication.
#include "app/Application.h"
#include "platform/Exception.h"
#include "tests/gui/ScriptedDialogs.h"

#include <QEvent>
#include <gtest/gtest.h>

namespace {

TScriptedDialogs* Dialogs = nullptr;

// Throws from its handler for every event of type Fail, counts the others.
class TThrowingObject : public QObject {
public:
    static constexpr QEvent::Type Fail = QEvent::User;
    int Handled = 0;

    bool event(QEvent* Event) override {
        if (Event->type() == Fail)
            throw Exception("Tempo must not be 0");
        if (Event->type() == QEvent::User + 1) {
            ++Handled;
            return true;
        }
        return QObject::event(Event);
    }
};

TEST(ApplicationTest, AnExceptionFromAHandlerIsShownAndTheProgramGoesOn) {
    Dialogs->Messages.clear();
    TThrowingObject Target;

    QCoreApplication::postEvent(&Target, new QEvent(TThrowingObject::Fail));
    QCoreApplication::postEvent(&Target, new QEvent(QEvent::Type(QEvent::User + 1)));
    QCoreApplication::processEvents();

    ASSERT_EQ(Dialogs->Messages.size(), 1u);
    EXPECT_EQ(Dialogs->Messages[0].Text, QStringLiteral("Tempo must not be 0"));
    EXPECT_EQ(Dialogs->Messages[0].Buttons, TMessageButtons::Ok);
    EXPECT_EQ(Dialogs->Messages[0].Icon, TMessageIcon::Error);
    EXPECT_EQ(Target.Handled, 1) << "the next event is still delivered";
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    TScriptedDialogs Scripted;
    Dialogs = &Scripted;
    TApplication Application(argc, argv, Scripted);
    return RUN_ALL_TESTS();
}
