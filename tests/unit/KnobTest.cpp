#include "controls/Knob.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>

namespace {

// The window's knob: 33 x 33 at (16, 40) with range 0..65, caption
// "TestKnob" and a label beside it, in a shown and active window.
class KnobTest : public testing::Test {
protected:
    static constexpr int Side = 33;

    void SetUp() override {
        Host.resize(160, 100);
        Knob = new TKnob(&Host);
        Knob->setGeometry(16, 40, Side, Side);
        // As the window's description sets them: through the property system.
        Knob->setProperty("Max", 65);
        Knob->setProperty("Caption", QStringLiteral("TestKnob"));
        Label = new QLabel(&Host);
        Label->move(80, 10);
        Other = new QWidget(&Host);
        Other->setFocusPolicy(Qt::StrongFocus);
        Other->setGeometry(120, 60, 20, 20);
        Knob->SetPositionLabel(Label);
        Host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Host));
        Host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Host));
        // The window gives the first tab stop, the knob, the focus.
        Other->setFocus();
        Spy = std::make_unique<QSignalSpy>(Knob, &TKnob::OnChange);
    }

    void Press(QPoint P) { QTest::mousePress(Knob, Qt::LeftButton, {}, P); }
    void Drag(QPoint P) { QTest::mouseMove(Knob, P); }
    void Release(QPoint P) { QTest::mouseRelease(Knob, Qt::LeftButton, {}, P); }
    // Moves the mouse over the window with no button down.
    void Hover(QWidget* W, QPoint P) { QTest::mouseMove(W, P); }

    QWidget Host;
    TKnob* Knob = nullptr;
    QLabel* Label = nullptr;
    QWidget* Other = nullptr;
    std::unique_ptr<QSignalSpy> Spy;
};

struct MouseRow {
    QPoint Mouse;
    int Angle;
    int Position;
};

// Mouse positions on the 33 x 33 knob with range 0..65. Below the centre
// the left half of the dead zone gives Min and the right half Max; the
// vertical through the centre belongs to the left.
// Straight up, 150 degrees from the start, is 32.5 steps of exactly 300/65
// but a little more in the 32-bit step: 33.
const MouseRow MouseRows[] = {
    {{16, 0}, 90, 33},  {{32, 16}, 0, 52},  {{0, 16}, 180, 13}, {{30, 30}, -45, 62},
    {{2, 30}, 225, 3},  {{28, 4}, 45, 42},  {{4, 4}, 135, 23},  {{17, 32}, -60, 65},
    {{15, 32}, 240, 0}, {{16, 32}, 240, 0},
};

TEST(Knob, NewKnobDefaults) {
    QWidget Host;
    TKnob Knob(&Host);
    EXPECT_EQ(Knob.size(), QSize(40, 40));
    EXPECT_EQ(Knob.Min(), 0);
    EXPECT_EQ(Knob.Max(), 127);
    EXPECT_EQ(Knob.Position(), 0);
    EXPECT_EQ(Knob.PageSize(), 10);
    EXPECT_FALSE(Knob.SpringLoaded());
    EXPECT_EQ(Knob.PositionLabel(), nullptr);
    EXPECT_EQ(Knob.PointerAngle(), 240);
    EXPECT_EQ(Knob.Diameter(), 0); // no resize has been settled yet
    EXPECT_EQ(Knob.Radius(), 20);
    EXPECT_EQ(Knob.LineColor(), Knob.palette().color(QPalette::Highlight));
    EXPECT_EQ(Knob.focusPolicy(), Qt::TabFocus);

    Host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Host));
    EXPECT_EQ(Knob.Diameter(), 40);
    EXPECT_EQ(Knob.Radius(), 20);
}

TEST(Knob, PointerAngleFollowsPositionInTheRange) {
    struct Row {
        int Min, Max, Position, Angle;
    };
    const Row Rows[] = {
        {0, 127, 0, 240}, {0, 127, 63, 91},   {0, 127, 127, -60}, {0, 65, 32, 92},
        {0, 65, 65, -60}, {127, 0, 127, 240}, {127, 0, 0, -60},   {127, 0, 64, 91},
        {-10, 10, 0, 90}, {5, 5, 5, 240},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(testing::Message() << R.Min << ".." << R.Max << " at " << R.Position);
        TKnob Knob;
        Knob.SetParams(R.Position, R.Min, R.Max);
        EXPECT_EQ(Knob.Position(), R.Position);
        EXPECT_EQ(Knob.PointerAngle(), R.Angle);
    }
}

TEST(Knob, StepAngleIsA32BitFloat) {
    TKnob Knob;
    EXPECT_EQ(Knob.StepAngle(), 300.0f / 127);
    Knob.SetMax(65);
    EXPECT_EQ(Knob.StepAngle(), 300.0f / 65);
    Knob.SetParams(0, 127, 0);
    EXPECT_EQ(Knob.StepAngle(), -300.0f / 127);
    Knob.SetParams(0, 3, 3);
    EXPECT_EQ(Knob.StepAngle(), 0.0f);
}

TEST(Knob, AngleToPositionRoundsHalvesToEven) {
    TKnob Knob;
    // Step 100 degrees: 240 - 90 = 150 is 1.5 steps and 240 - (-10) = 250
    // is 2.5 steps; both go to the even neighbour.
    Knob.SetParams(0, 0, 3);
    EXPECT_EQ(Knob.AngleToPosition(90), 2);
    EXPECT_EQ(Knob.AngleToPosition(-10), 2);
    EXPECT_EQ(Knob.AngleToPosition(240), 0);
    EXPECT_EQ(Knob.AngleToPosition(-60), 3);
    // A range that does not fit in int stays inside int.
    Knob.SetParams(0, INT_MIN, INT_MAX);
    EXPECT_EQ(Knob.AngleToPosition(240), INT_MIN);
    EXPECT_GE(Knob.AngleToPosition(-60), INT_MAX - (1 << 9));
    EXPECT_NEAR(Knob.AngleToPosition(90), 0, 1 << 8);
}

TEST_F(KnobTest, SettlesToTheWindowsSize) {
    EXPECT_EQ(Knob->size(), QSize(Side, Side));
    EXPECT_EQ(Knob->Diameter(), Side);
    EXPECT_EQ(Knob->Radius(), 16);
    EXPECT_EQ(Knob->Max(), 65);
    EXPECT_EQ(Knob->Caption(), "TestKnob");
}

TEST_F(KnobTest, StaysSquareGrowingWinsOverShrinking) {
    struct Row {
        QSize Asked, Settled;
    };
    const Row Rows[] = {
        {{50, 20}, {50, 50}},                       // from 33 x 33: a side grew
        {{50, 60}, {60, 60}},                       // both grew
        {{60, 30}, {30, 30}},                       // both shrank or stayed: the smaller
        {{30, 30}, {30, 30}}, {{20, 33}, {33, 33}}, // a side grew again
        {{33, 20}, {20, 20}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(testing::Message() << R.Asked.width() << " x " << R.Asked.height());
        Knob->resize(R.Asked);
        EXPECT_EQ(Knob->size(), R.Settled);
        EXPECT_EQ(Knob->Diameter(), R.Settled.width());
        EXPECT_EQ(Knob->Radius(), R.Settled.width() / 2);
        EXPECT_EQ(Knob->pos(), QPoint(16, 40));
    }
}

TEST_F(KnobTest, PointerStrokeEndPoints) {
    struct Row {
        int Position, Angle;
        QPoint Start, End;
    };
    // Range 0..300: one degree a step. At 240 degrees the cosine is -0.5, so
    // the x offsets -2.5 and -5.5 round to the even -2 and -6.
    const Row Rows[] = {
        {150, 90, {16, 11}, {16, 5}},   {240, 0, {21, 16}, {27, 16}}, {0, 240, {14, 20}, {10, 26}},
        {300, -60, {18, 20}, {22, 26}}, {60, 180, {11, 16}, {5, 16}},
    };
    Knob->SetMax(300);
    for (const Row& R : Rows) {
        SCOPED_TRACE(testing::Message() << "angle " << R.Angle);
        Knob->SetPosition(R.Position);
        EXPECT_EQ(Knob->PointerAngle(), R.Angle);
        EXPECT_EQ(Knob->PointerStart(), R.Start);
        EXPECT_EQ(Knob->PointerEnd(), R.End);
    }
    // A resize moves the stroke with the new radius.
    Knob->SetPosition(150);
    Knob->resize(60, 60);
    EXPECT_EQ(Knob->PointerStart(), QPoint(30, 11));
    EXPECT_EQ(Knob->PointerEnd(), QPoint(30, 5));
}

TEST_F(KnobTest, HoveringShowsThePointedPositionWithoutTurning) {
    for (const MouseRow& R : MouseRows) {
        SCOPED_TRACE(testing::Message() << "mouse at " << R.Mouse.x() << ", " << R.Mouse.y());
        Hover(Knob, R.Mouse);
        EXPECT_EQ(Knob->MouseAngle(), R.Angle);
        EXPECT_EQ(Label->text(), QString::number(R.Position) + " TestKnob");
        EXPECT_EQ(Knob->Position(), 0);
    }
    EXPECT_EQ(Spy->count(), 0);
    // Leaving the knob shows its own position again.
    Hover(&Host, QPoint(150, 5));
    EXPECT_EQ(Label->text(), "0 TestKnob");
}

TEST_F(KnobTest, DraggingFollowsTheMouseAngle) {
    Press({16, 0});
    EXPECT_TRUE(Knob->hasFocus());
    EXPECT_EQ(Knob->Position(), 33);
    for (const MouseRow& R : MouseRows) {
        SCOPED_TRACE(testing::Message() << "mouse at " << R.Mouse.x() << ", " << R.Mouse.y());
        const int Before = Spy->count();
        const bool Moves = R.Position != Knob->Position();
        Drag(R.Mouse);
        EXPECT_EQ(Knob->Position(), R.Position);
        EXPECT_EQ(Label->text(), QString::number(R.Position) + " TestKnob");
        EXPECT_EQ(Spy->count(), Before + (Moves ? 1 : 0));
    }
    Release({16, 32});
    EXPECT_EQ(Knob->Position(), 0);
    // Not turning any more: moves only change the label.
    Drag({32, 16});
    EXPECT_EQ(Knob->Position(), 0);
}

TEST_F(KnobTest, DragAcrossTheDeadZoneJumpsBetweenTheEnds) {
    Press({4, 26});
    EXPECT_EQ(Knob->Position(), 4);
    Drag({15, 32});
    EXPECT_EQ(Knob->Position(), 0);
    Drag({16, 32});
    EXPECT_EQ(Knob->Position(), 0);
    Drag({17, 32});
    EXPECT_EQ(Knob->Position(), 65);
    Release({17, 32});
    EXPECT_EQ(Knob->Position(), 65);
}

TEST_F(KnobTest, ClickSetsThePositionUnderTheMouseAndAlwaysReports) {
    // The mouse was last seen elsewhere: the press's own place counts.
    Hover(Knob, {0, 16});
    QTest::mouseClick(Knob, Qt::LeftButton, {}, {32, 16});
    EXPECT_TRUE(Knob->hasFocus());
    EXPECT_EQ(Knob->Position(), 52);
    EXPECT_EQ(Spy->count(), 1);
    EXPECT_EQ(Label->text(), "52 TestKnob");
    QTest::mouseClick(Knob, Qt::LeftButton, {}, {32, 16});
    EXPECT_EQ(Knob->Position(), 52);
    EXPECT_EQ(Spy->count(), 2);
}

TEST_F(KnobTest, OnlyLeftPressesOnTheFaceTurn) {
    struct Row {
        const char* Name;
        Qt::MouseButton Button;
        QPoint Where;
    };
    const Row Rows[] = {
        {"upper-left corner", Qt::LeftButton, {1, 1}},
        {"lower-right corner", Qt::LeftButton, {31, 31}},
        {"right button on the face", Qt::RightButton, {32, 16}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        QTest::mouseClick(Knob, R.Button, {}, R.Where);
        EXPECT_FALSE(Knob->hasFocus());
        EXPECT_EQ(Knob->Position(), 0);
        EXPECT_EQ(Spy->count(), 0);
    }
}

TEST_F(KnobTest, KeysStepAndAlwaysReport) {
    struct Row {
        const char* Name;
        int Min, Max, From;
        Qt::Key Key;
        int To;
    };
    const Row Rows[] = {
        {"up", 0, 65, 10, Qt::Key_Up, 11},
        {"right", 0, 65, 10, Qt::Key_Right, 11},
        {"down", 0, 65, 10, Qt::Key_Down, 9},
        {"left", 0, 65, 10, Qt::Key_Left, 9},
        {"page up", 0, 65, 10, Qt::Key_PageUp, 20},
        {"page down", 0, 65, 30, Qt::Key_PageDown, 20},
        {"end", 0, 65, 10, Qt::Key_End, 65},
        {"home", 0, 65, 10, Qt::Key_Home, 0},
        {"up at the top", 0, 65, 65, Qt::Key_Up, 65},
        {"down at the bottom", 0, 65, 0, Qt::Key_Down, 0},
        {"page up near the top", 0, 65, 60, Qt::Key_PageUp, 65},
        {"page down near the bottom", 0, 65, 5, Qt::Key_PageDown, 0},
        {"turned around: up at Min wraps to Max", 127, 0, 127, Qt::Key_Up, 0},
        {"turned around: down at Max wraps to Min", 127, 0, 0, Qt::Key_Down, 127},
        {"turned around: end", 127, 0, 50, Qt::Key_End, 0},
        {"empty range", 5, 5, 5, Qt::Key_Up, 5},
        {"up at the top of int", INT_MIN, INT_MAX, INT_MAX, Qt::Key_Up, INT_MAX},
        {"other keys do nothing", 0, 65, 10, Qt::Key_A, 10},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        Knob->SetParams(R.From, R.Min, R.Max);
        ASSERT_EQ(Knob->Position(), R.From);
        Spy->clear();
        QTest::keyClick(Knob, R.Key);
        EXPECT_EQ(Knob->Position(), R.To);
        EXPECT_EQ(Spy->count(), R.Key == Qt::Key_A ? 0 : 1);
    }
}

// Qt's convention for dials: a notch (120 eighths of a degree) is one step,
// up increasing; the parts of a notch that a fine wheel sends add up.
TEST_F(KnobTest, TheWheelTurnsOneStepANotch) {
    const auto Turn = [this](int Delta) {
        QWheelEvent Wheel(QPointF(10, 10), Knob->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, Delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(Knob, &Wheel);
        EXPECT_TRUE(Wheel.isAccepted());
    };
    Knob->SetParams(10, 0, 65);
    Spy->clear();
    Turn(120);
    EXPECT_EQ(Knob->Position(), 11);
    Turn(-240);
    EXPECT_EQ(Knob->Position(), 9);
    EXPECT_EQ(Spy->count(), 2);
    Turn(60);
    EXPECT_EQ(Knob->Position(), 9);
    EXPECT_EQ(Spy->count(), 2);
    Turn(60);
    EXPECT_EQ(Knob->Position(), 10);
    Knob->SetParams(65, 0, 65);
    Turn(120);
    EXPECT_EQ(Knob->Position(), 65);
}

TEST_F(KnobTest, ArrowKeysAreTheKnobsBeforeShortcuts) {
    QKeyEvent Override(QEvent::ShortcutOverride, Qt::Key_Left, Qt::NoModifier);
    Override.ignore();
    QCoreApplication::sendEvent(Knob, &Override);
    EXPECT_TRUE(Override.isAccepted());
    QKeyEvent Other(QEvent::ShortcutOverride, Qt::Key_S, Qt::ControlModifier);
    Other.ignore();
    QCoreApplication::sendEvent(Knob, &Other);
    EXPECT_FALSE(Other.isAccepted());
}

TEST_F(KnobTest, WritingLimitsAndReportsEvenWithoutChange) {
    Knob->SetPosition(0);
    EXPECT_EQ(Spy->count(), 1);
    Knob->SetPosition(50);
    Knob->SetMax(30);
    EXPECT_EQ(Knob->Position(), 30);
    Knob->SetMin(40);
    EXPECT_EQ(Knob->Position(), 30); // 40..30 is turned around: 30 is in it
    Knob->SetParams(20, 0, 30);
    Knob->SetMin(25);
    EXPECT_EQ(Knob->Position(), 25);
    Knob->SetPosition(-5);
    EXPECT_EQ(Knob->Position(), 25);
    Knob->setProperty("Position", 99);
    EXPECT_EQ(Knob->Position(), 30);
    EXPECT_EQ(Spy->count(), 8);
    // Outside a turned-around range a value lands on the far end.
    Knob->SetParams(200, 127, 0);
    EXPECT_EQ(Knob->Position(), 0);
    Knob->SetParams(-1, 127, 0);
    EXPECT_EQ(Knob->Position(), 127);
}

TEST_F(KnobTest, EmptyRangeHoldsMin) {
    Knob->SetParams(0, 7, 7);
    EXPECT_EQ(Knob->StepAngle(), 0.0f);
    EXPECT_EQ(Knob->PointerAngle(), 240);
    Knob->SetPosition(100);
    EXPECT_EQ(Knob->Position(), 7);
    Knob->SetPosition(-100);
    EXPECT_EQ(Knob->Position(), 7);
    Press({32, 16});
    Drag({17, 32});
    EXPECT_EQ(Knob->Position(), 7);
    EXPECT_EQ(Knob->AngleToPosition(-60), 7);
    Release({17, 32});
    EXPECT_EQ(Knob->PointerAngle(), 240);
}

TEST_F(KnobTest, SpringLoadedReturnsToZeroWhenLetGo) {
    Knob->SetSpringLoaded(true);
    EXPECT_EQ(Spy->count(), 1); // writing true moves it to 0
    Knob->SetSpringLoaded(true);
    EXPECT_EQ(Spy->count(), 2); // also when it already was

    Press({32, 16});
    Drag({28, 4});
    EXPECT_EQ(Knob->Position(), 42);
    Release({28, 4});
    EXPECT_EQ(Knob->Position(), 0);

    // Keys hold until the focus goes.
    QTest::keyClick(Knob, Qt::Key_End);
    EXPECT_EQ(Knob->Position(), 65);
    Other->setFocus();
    EXPECT_EQ(Knob->Position(), 0);

    // 0 is limited to the range like any written value.
    Knob->SetParams(20, 10, 65);
    Knob->setFocus();
    Other->setFocus();
    EXPECT_EQ(Knob->Position(), 10);
}

TEST_F(KnobTest, LosingTheFocusEndsTheDrag) {
    Press({32, 16});
    Other->setFocus();
    Drag({0, 16});
    EXPECT_EQ(Knob->Position(), 52);
    Release({0, 16});
    EXPECT_EQ(Knob->Position(), 52);
}

TEST_F(KnobTest, LineColorIgnoresTheFaceColour) {
    const QColor Before = Knob->LineColor();
    Knob->SetLineColor(Knob->palette().color(QPalette::Button));
    EXPECT_EQ(Knob->LineColor(), Before);
    Knob->setProperty("LineColor", QColor(Qt::red));
    EXPECT_EQ(Knob->LineColor(), QColor(Qt::red));
    // An invalid colour follows the palette again.
    Knob->SetLineColor(QColor());
    EXPECT_EQ(Knob->LineColor(), Knob->palette().color(QPalette::Highlight));
}

TEST_F(KnobTest, LabelFollowsTheKnob) {
    EXPECT_EQ(Label->text(), "0 TestKnob");
    Knob->SetPosition(37);
    EXPECT_EQ(Label->text(), "37 TestKnob");
    Knob->SetCaption("Cutoff");
    EXPECT_EQ(Label->text(), "37 Cutoff");
    Knob->SetParams(-3, -10, 10);
    EXPECT_EQ(Label->text(), "-3 Cutoff");

    Knob->hide();
    EXPECT_TRUE(Label->isHidden());
    Knob->show();
    EXPECT_TRUE(Label->isVisible());
    Knob->setEnabled(false);
    EXPECT_FALSE(Label->isEnabled());
    Knob->setEnabled(true);
    EXPECT_TRUE(Label->isEnabled());

    // A new label takes the knob's state at once.
    QLabel Second(&Host);
    Knob->setEnabled(false);
    Knob->SetPositionLabel(&Second);
    EXPECT_EQ(Second.text(), "-3 Cutoff");
    EXPECT_FALSE(Second.isEnabled());
    Knob->setEnabled(true);
    EXPECT_TRUE(Second.isEnabled());
    Knob->SetPosition(4);
    EXPECT_EQ(Second.text(), "4 Cutoff");
    EXPECT_EQ(Label->text(), "-3 Cutoff"); // the old label is left alone
}

TEST_F(KnobTest, ForgetsADestroyedLabel) {
    delete Label;
    EXPECT_EQ(Knob->PositionLabel(), nullptr);
    Knob->SetPosition(5);
    Knob->hide();
    Knob->setEnabled(false);
    EXPECT_EQ(Knob->Position(), 5);
}

// Colours of the knob's pixels, for the look tests. Painting is
// antialiased, so colours are compared with a tolerance.
bool Near(QColor A, QColor B, int Tolerance = 32) {
    return std::abs(A.red() - B.red()) <= Tolerance &&
           std::abs(A.green() - B.green()) <= Tolerance &&
           std::abs(A.blue() - B.blue()) <= Tolerance;
}

// The pixel of the 3 x 3 block around At whose colour is closest to Target:
// antialiasing spreads a thin line over its neighbours.
QColor Closest(const QImage& Img, QPoint At, QColor Target) {
    QColor Best;
    int BestDistance = INT_MAX;
    for (int Y = At.y() - 1; Y <= At.y() + 1; ++Y)
        for (int X = At.x() - 1; X <= At.x() + 1; ++X) {
            if (!Img.valid(X, Y))
                continue;
            const QColor C = Img.pixelColor(X, Y);
            const int Distance = std::abs(C.red() - Target.red()) +
                                 std::abs(C.green() - Target.green()) +
                                 std::abs(C.blue() - Target.blue());
            if (Distance < BestDistance) {
                Best = C;
                BestDistance = Distance;
            }
        }
    return Best;
}

// Renders go to $TEST_OUTPUT_DIR, or to knob-renders/ beside the test program.
QString RenderFolder() {
    QString Folder = qEnvironmentVariable("TEST_OUTPUT_DIR");
    if (Folder.isEmpty())
        Folder = QDir(QCoreApplication::applicationDirPath()).filePath("knob-renders");
    QDir().mkpath(Folder);
    return Folder;
}

// Draws the knob over its window's background, as it shows on screen, and
// saves it, magnified for looking at by eye.
QImage Render(QWidget& Host, TKnob& Knob, const QString& Name) {
    const QImage Shot = Host.grab(Knob.geometry()).toImage();
    const int Zoom = Knob.width() < 64 ? 8 : 3;
    const QString Folder = RenderFolder();
    EXPECT_TRUE(Shot.save(QDir(Folder).filePath(Name + ".png")));
    Shot.scaled(Shot.size() * Zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .save(QDir(Folder).filePath(Name + "-zoom.png"));
    return Shot;
}

TEST(KnobLook, RaisedFaceRimAndPointer) {
    for (const int Side : {33, 120}) {
        SCOPED_TRACE(testing::Message() << Side << " px");
        QWidget Host;
        Host.resize(Side + 40, Side + 40);
        TKnob Knob(&Host);
        Knob.setGeometry(20, 20, Side, Side);
        Knob.SetMax(300); // a degree a step
        QWidget Other(&Host);
        Other.setFocusPolicy(Qt::StrongFocus);
        Host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Host));
        Host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Host));

        const QPalette& P = Knob.palette();
        const int R = Knob.Radius();
        const QString Size = QString::number(Side);
        struct Shot {
            const char* Name;
            int Position;
            bool Focused, Enabled;
        };
        const Shot Shots[] = {
            {"min", 0, false, true},
            {"top-focused", 150, true, true},
            {"right", 240, false, true},
            {"max-focused", 300, true, true},
            {"left-disabled", 60, false, false},
        };
        for (const Shot& S : Shots) {
            SCOPED_TRACE(S.Name);
            Knob.setEnabled(S.Enabled);
            Knob.SetPosition(S.Position);
            if (S.Focused)
                Knob.setFocus();
            else
                Other.setFocus();
            ASSERT_EQ(Knob.hasFocus(), S.Focused);
            const QImage Img = Render(Host, Knob, "knob-" + Size + "-" + S.Name);

            // The corners show the window; the middle is the face.
            EXPECT_EQ(Img.pixelColor(0, 0), Host.palette().color(QPalette::Window));
            EXPECT_EQ(Img.pixelColor(R, R), P.color(QPalette::Button));
            // The rim: the bottom is black when enabled; the top is black
            // only with the focus.
            const QColor Grey = P.color(QPalette::Dark);
            const QColor Bottom = S.Enabled ? QColor(Qt::black) : Grey;
            const QColor Top = S.Focused ? QColor(Qt::black) : Grey;
            EXPECT_TRUE(Near(Closest(Img, {R, Side - 1}, Bottom), Bottom, 64));
            EXPECT_TRUE(Near(Closest(Img, {R, 0}, Top), Top, 64));
            // The bevel: light inside the upper-left rim, dark inside the
            // lower-right one, both two pixels wide, on the diagonal.
            const int LightAt =
                static_cast<int>((Side + 1) / 2.0 - (Side - 3) / 2.0 * std::numbers::sqrt2 / 2);
            const int ShadeAt =
                static_cast<int>((Side - 1) / 2.0 + (Side - 3) / 2.0 * std::numbers::sqrt2 / 2);
            const QColor Light = P.color(QPalette::Light);
            EXPECT_TRUE(Near(Closest(Img, {LightAt, LightAt}, Light), Light));
            EXPECT_TRUE(Near(Closest(Img, {ShadeAt, ShadeAt}, Grey), Grey));
            // The pointer stroke has the line colour.
            const QPoint Mid = (Knob.PointerStart() + Knob.PointerEnd()) / 2;
            EXPECT_TRUE(Near(Closest(Img, Mid, Knob.LineColor()), Knob.LineColor()))
                << "at " << Mid.x() << ", " << Mid.y();
        }
    }
}

} // namespace
