#pragma once

#include <QColor>
#include <QLabel>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

class QPainter;

// A rotary knob drawn as a raised disc with a short pointer near its rim.
//
// Position lies between Min and Max. The pointer turns clockwise through 300
// degrees, from 240 degrees (about seven o'clock) at Min over the top to -60
// degrees (about five o'clock) at Max; the 60 degrees around six o'clock are
// a dead zone. Angles are whole degrees, counterclockwise from three o'clock
// with y pointing up. Max may be below Min, which turns the scale around.
//
// The user turns it by dragging with the left button, with the mouse wheel
// (one step a notch) or with the arrow, page, Home and End keys. It keeps an optional label showing
// "<value> <Caption>", can spring back to 0 when let go, and emits OnChange for every setting, also
// one that changes nothing.
//
// Like every widget, a knob is created, used and destroyed on the window
// thread.
class TKnob : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Max READ Max WRITE SetMax)
    Q_PROPERTY(int Min READ Min WRITE SetMin)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QColor LineColor READ LineColor WRITE SetLineColor)
    Q_PROPERTY(int Position READ Position WRITE SetPosition)
    Q_PROPERTY(quint16 PageSize READ PageSize WRITE SetPageSize)
    Q_PROPERTY(QLabel* PositionLabel READ PositionLabel WRITE SetPositionLabel)
    Q_PROPERTY(bool SpringLoaded READ SpringLoaded WRITE SetSpringLoaded)

public:
    // Side of a new knob in pixels.
    static constexpr int DefaultSize = 40;
    static constexpr int DefaultMax = 127;
    static constexpr quint16 DefaultPageSize = 10;
    // Pointer angles in degrees at Min and at Max.
    static constexpr int StartAngle = 240;
    static constexpr int EndAngle = -60;
    // A notch of a mouse wheel, in eighths of a degree (QWheelEvent's unit).
    static constexpr int WheelNotch = 120;

    explicit TKnob(QWidget* parent = nullptr);

    int Min() const { return FMin; }
    int Max() const { return FMax; }
    int Position() const { return FPosition; }
    quint16 PageSize() const { return FPageSize; }
    bool SpringLoaded() const { return FSpringLoaded; }
    QString Caption() const { return FCaption; }
    QLabel* PositionLabel() const { return FPositionLabel.data(); }
    // The pointer's colour; by default the palette's Highlight, following it.
    QColor LineColor() const;

    // Each of these goes through SetParams, so it limits Position into the
    // range and emits OnChange.
    void SetMin(int AMin);
    void SetMax(int AMax);
    void SetPosition(int APosition);
    void SetParams(int APosition, int AMin, int AMax);

    void SetPageSize(quint16 APageSize) { FPageSize = APageSize; }
    // Writing true (also again) moves the knob to 0.
    void SetSpringLoaded(bool ASpringLoaded);
    void SetCaption(const QString& ACaption);
    // The label's text follows the knob from now on, and its enabled and
    // visible state follow the knob's. The knob forgets a label that is
    // destroyed.
    void SetPositionLabel(QLabel* ALabel);
    // The face colour (the palette's Button) would hide the pointer and is
    // ignored.
    void SetLineColor(const QColor& AColor);

    // The position at an angle in degrees; Min when the range is empty.
    int AngleToPosition(int Angle) const;

    // Geometry, as last settled: degrees per position step (negative when
    // Max < Min, 0 when Max = Min), the pointer's angle, the limited angle of
    // the last mouse position, the side of the square (0 until the first
    // resize), half of it, and the end points of the pointer stroke.
    float StepAngle() const { return FStepAngle; }
    int PointerAngle() const { return FPointerAngle; }
    int MouseAngle() const { return FMouseAngle; }
    int Diameter() const { return FDiameter; }
    int Radius() const { return FRadius; }
    QPoint PointerStart() const { return FPointerStart; }
    QPoint PointerEnd() const { return FPointerEnd; }

    QSize sizeHint() const override { return {DefaultSize, DefaultSize}; }
    void setVisible(bool visible) override;

signals:
    void OnChange();

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    // One step a notch of the wheel, up or away from the user increasing.
    void wheelEvent(QWheelEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void UpdateScale();
    void UpdateAngle();
    void UpdatePointer();
    void UpdateLabel(int Value);
    int AngleAt(QPoint P) const;
    bool InsideFace(QPoint P) const;

    void DrawFace(QPainter& Painter) const;
    void DrawFrame(QPainter& Painter) const;
    void DrawPointer(QPainter& Painter) const;

    QColor FLineColor; // invalid: follow the palette's Highlight
    int FMin = 0;
    int FMax = DefaultMax;
    int FPosition = 0;
    QPointer<QLabel> FPositionLabel;
    bool FSpringLoaded = false;
    quint16 FPageSize = DefaultPageSize;
    QString FCaption;
    int FDiameter = 0;
    int FRadius = DefaultSize / 2;
    float FStepAngle = 0;
    int FPointerAngle = 0;
    int FMouseAngle = 0;
    bool FTurning = false;
    int FWheelRemainder = 0; // of a notch, in eighths of a degree
    QPoint FPointerStart;
    QPoint FPointerEnd;
};
