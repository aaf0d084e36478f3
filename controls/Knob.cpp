#include "controls/Knob.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace {

// Degrees of pointer travel from Min to Max.
constexpr long double TravelDegrees = 300;
// The pointer is a radial stroke from Radius - PointerInnerInset to
// Radius - PointerOuterInset pixels from the centre.
constexpr int PointerInnerInset = 11;
constexpr int PointerOuterInset = 5;
// Insets in pixels from the control's edge: the face, and the boxes of the
// light and dark halves of its bevel.
constexpr int FaceInset = 2;
constexpr int LightInset = 2;
constexpr int ShadowInset = 1;
constexpr int BevelWidth = 2;
// Degrees: twelve o'clock, and the end of the mouse's dead zone on the left
// (six o'clock seen from the left half).
constexpr int UpAngle = 90;
constexpr int DownAngle = 270;

constexpr long double Pi = std::numbers::pi_v<long double>;

// The nearest integer, halves going to the even neighbour (2.5 -> 2,
// 3.5 -> 4, -2.5 -> -2): nearbyint under the default rounding mode.
long long Nearest(long double X) {
    return static_cast<long long>(std::nearbyint(X));
}

int Saturated(long long X) {
    return static_cast<int>(std::clamp<long long>(X, INT_MIN, INT_MAX));
}

// The path of a pen of width PenWidth that runs through the first and last
// pixels of the box (Left, Top, Right, Bottom), right and bottom exclusive:
// through their centres for an odd width, so that a 1-pixel pen covers whole
// pixels, and along their upper-left edges for an even width, so that a
// 2-pixel pen covers two whole pixels.
QRectF PenPath(int Left, int Top, int Right, int Bottom, int PenWidth) {
    const qreal Offset = PenWidth % 2 == 1 ? 0.5 : 0.0;
    return QRectF(Left + Offset, Top + Offset, Right - Left - 1, Bottom - Top - 1);
}

// The angle in degrees of the ray from Centre towards P, counterclockwise
// from three o'clock with y pointing up.
qreal RayAngle(QPointF Centre, QPointF P) {
    return std::atan2(Centre.y() - P.y(), P.x() - Centre.x()) * 180 / std::numbers::pi;
}

// The part of the ellipse in the box (Left, Top, Right, Bottom) that runs
// counterclockwise from the ray towards From to the ray towards To, drawn
// with the painter's pen.
void DrawArc(QPainter& Painter, int Left, int Top, int Right, int Bottom, QPoint From, QPoint To) {
    const QPointF Centre((Left + Right) / 2.0, (Top + Bottom) / 2.0);
    const qreal Start = RayAngle(Centre, From);
    const qreal Span = std::fmod(RayAngle(Centre, To) - Start + 360, 360);
    // QPainter counts arcs in sixteenths of a degree.
    Painter.drawArc(PenPath(Left, Top, Right, Bottom, Painter.pen().width()),
                    static_cast<int>(std::lround(Start * 16)),
                    static_cast<int>(std::lround(Span * 16)));
}

} // namespace

TKnob::TKnob(QWidget* parent) : QWidget(parent) {
    resize(DefaultSize, DefaultSize);
    // Tab focus only: a click takes the focus in mousePressEvent, and only
    // when it lands on the face.
    setFocusPolicy(Qt::TabFocus);
    // Moves without a button show the pointed-at position in the label.
    setMouseTracking(true);
    UpdateScale();
    UpdateAngle();
    UpdatePointer();
}

QColor TKnob::LineColor() const {
    return FLineColor.isValid() ? FLineColor : palette().color(QPalette::Highlight);
}

void TKnob::SetMin(int AMin) {
    SetParams(FPosition, AMin, FMax);
}

void TKnob::SetMax(int AMax) {
    SetParams(FPosition, FMin, AMax);
}

void TKnob::SetPosition(int APosition) {
    SetParams(APosition, FMin, FMax);
}

void TKnob::SetParams(int APosition, int AMin, int AMax) {
    if (AMin != FMin) {
        FMin = AMin;
        UpdateScale();
    }
    if (AMax != FMax) {
        FMax = AMax;
        UpdateScale();
    }
    int Limited = APosition;
    if (FStepAngle >= 0) {
        Limited = std::clamp(Limited, AMin, AMax);
    } else {
        // A turned-around range: a value past either end lands on the far
        // end, so stepping past one end wraps to the other.
        if (Limited > AMin)
            Limited = AMax;
        if (Limited < AMax)
            Limited = AMin;
    }
    FPosition = Limited;
    UpdateAngle();
    UpdatePointer();
    UpdateLabel(FPosition);
    // Every setting is reported, also one that changes nothing.
    emit OnChange();
}

void TKnob::SetSpringLoaded(bool ASpringLoaded) {
    FSpringLoaded = ASpringLoaded;
    if (ASpringLoaded)
        SetPosition(0);
}

void TKnob::SetCaption(const QString& ACaption) {
    if (ACaption == FCaption)
        return;
    FCaption = ACaption;
    UpdateLabel(FPosition);
}

void TKnob::SetPositionLabel(QLabel* ALabel) {
    FPositionLabel = ALabel;
    if (ALabel) {
        UpdateLabel(FPosition);
        ALabel->setEnabled(isEnabled());
    }
}

void TKnob::SetLineColor(const QColor& AColor) {
    if (AColor == LineColor() || AColor == palette().color(QPalette::Button))
        return;
    FLineColor = AColor;
    update();
}

int TKnob::AngleToPosition(int Angle) const {
    if (FStepAngle == 0)
        return FMin;
    return Saturated(Nearest((StartAngle - static_cast<long double>(Angle)) / FStepAngle) + FMin);
}

void TKnob::UpdateScale() {
    // In 64 bits: the difference of two ints may not fit in one.
    const long long Span = static_cast<long long>(FMax) - FMin;
    FStepAngle = Span == 0 ? 0.0f : static_cast<float>(TravelDegrees / Span);
}

void TKnob::UpdateAngle() {
    const long double Travel = (static_cast<long double>(FPosition) - FMin) * FStepAngle;
    FPointerAngle = Saturated(StartAngle - Nearest(Travel));
}

// Places the pointer stroke for PointerAngle and Radius and schedules the
// repaint that shows it.
void TKnob::UpdatePointer() {
    const long double Theta = FPointerAngle * Pi / 180;
    // The cosine and sine are held as 32-bit floats: the stroke's pixels
    // follow their rounding.
    const long double Cos = static_cast<float>(std::cos(Theta));
    const long double Sin = static_cast<float>(std::sin(Theta));
    const int R = FRadius;
    const auto At = [&](int Distance) {
        return QPoint(static_cast<int>(Nearest(Distance * Cos)) + R,
                      R - static_cast<int>(Nearest(Distance * Sin)));
    };
    FPointerStart = At(R - PointerInnerInset);
    FPointerEnd = At(R - PointerOuterInset);
    update();
}

void TKnob::UpdateLabel(int Value) {
    if (FPositionLabel)
        FPositionLabel->setText(QString::number(Value) + u' ' + FCaption);
}

// The angle of P around the centre, limited to the travel: the left half of
// the dead zone gives StartAngle (Min), the right half EndAngle (Max).
int TKnob::AngleAt(QPoint P) const {
    const int Cx = width() / 2;
    const int Cy = height() / 2;
    int Angle;
    if (P.x() == Cx) {
        Angle = P.y() > Cy ? StartAngle : UpAngle;
    } else {
        const long double Slope = static_cast<long double>(Cy - P.y()) / (P.x() - Cx);
        Angle = static_cast<int>(Nearest(std::atan(Slope) * 180 / Pi));
        if (P.x() < Cx)
            Angle = (Angle + 540) % 360;
    }
    if (Angle > StartAngle && Angle <= DownAngle)
        Angle = StartAngle;
    if (Angle < EndAngle)
        Angle = EndAngle;
    return Angle;
}

// Whether P (a pixel) lies on the ellipse inscribed in the control.
bool TKnob::InsideFace(QPoint P) const {
    const qreal Rx = width() / 2.0;
    const qreal Ry = height() / 2.0;
    if (Rx <= 0 || Ry <= 0)
        return false;
    const qreal Dx = (P.x() + 0.5 - Rx) / Rx;
    const qreal Dy = (P.y() + 0.5 - Ry) / Ry;
    return Dx * Dx + Dy * Dy <= 1;
}

void TKnob::setVisible(bool visible) {
    QWidget::setVisible(visible);
    if (FPositionLabel)
        FPositionLabel->setVisible(visible);
}

bool TKnob::event(QEvent* e) {
    // The arrow keys turn the knob: a shortcut on them must not take them
    // while the knob has the focus.
    if (e->type() == QEvent::ShortcutOverride) {
        switch (static_cast<QKeyEvent*>(e)->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            e->accept();
            return true;
        default:
            break;
        }
    }
    return QWidget::event(e);
}

void TKnob::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::Antialiasing);
    DrawFace(Painter);
    DrawFrame(Painter);
    DrawPointer(Painter);
}

// The raised face: a disc, lit from the upper left, its lower right in shade.
void TKnob::DrawFace(QPainter& Painter) const {
    const int W = width();
    const int H = height();
    const QColor Face = palette().color(QPalette::Button);
    Painter.setPen(QPen(Face, 1));
    Painter.setBrush(Face);
    Painter.drawEllipse(PenPath(FaceInset, FaceInset, W - FaceInset, H - FaceInset, 1));
    Painter.setBrush(Qt::NoBrush);
    Painter.setPen(QPen(palette().color(QPalette::Light), BevelWidth));
    DrawArc(Painter, LightInset, LightInset, W, H, QPoint(W, 0), QPoint(0, H));
    Painter.setPen(QPen(palette().color(QPalette::Dark), BevelWidth));
    DrawArc(Painter, ShadowInset, ShadowInset, W - ShadowInset, H - ShadowInset, QPoint(0, H),
            QPoint(W, 0));
}

// The rim: black on the lower right; on the upper left black with the focus,
// grey without; grey all round when disabled.
void TKnob::DrawFrame(QPainter& Painter) const {
    const int W = width();
    const int H = height();
    const QColor Shadow = palette().color(QPalette::Dark);
    Painter.setBrush(Qt::NoBrush);
    Painter.setPen(QPen(isEnabled() ? QColor(Qt::black) : Shadow, 1));
    Painter.drawEllipse(PenPath(0, 0, W, H, 1));
    Painter.setPen(QPen(hasFocus() ? QColor(Qt::black) : Shadow, 1));
    DrawArc(Painter, 0, 0, W, H, QPoint(W, 0), QPoint(0, H));
}

// The pointer in LineColor with a light edge one pixel down and right. Not
// antialiased: a blended 1-pixel stroke would fade into its light edge. The
// flat cap leaves out the end pixel, as the stroke's length counts it.
void TKnob::DrawPointer(QPainter& Painter) const {
    Painter.save();
    Painter.setRenderHint(QPainter::Antialiasing, false);
    const QPoint Edge(1, 1);
    Painter.setPen(QPen(palette().color(QPalette::Light), 1, Qt::SolidLine, Qt::FlatCap));
    Painter.drawLine(FPointerStart + Edge, FPointerEnd + Edge);
    Painter.setPen(QPen(LineColor(), 1, Qt::SolidLine, Qt::FlatCap));
    Painter.drawLine(FPointerStart, FPointerEnd);
    Painter.restore();
}

// Keeps the knob square: growing either side grows both to the larger,
// otherwise shrinking either side shrinks both to the smaller.
void TKnob::resizeEvent(QResizeEvent* e) {
    const int W = e->size().width();
    const int H = e->size().height();
    int Side = FDiameter;
    if (H > FDiameter || W > FDiameter)
        Side = std::max(W, H);
    else if (H < FDiameter || W < FDiameter)
        Side = std::min(W, H);
    // On a shown knob this comes back here at once with a square size,
    // which settles it.
    if (W != Side || H != Side)
        resize(Side, Side);
    FDiameter = Side;
    FRadius = Side / 2;
    UpdatePointer();
    QWidget::resizeEvent(e);
}

void TKnob::mousePressEvent(QMouseEvent* e) {
    const QPoint P = e->position().toPoint();
    if (e->button() != Qt::LeftButton || !InsideFace(P)) {
        QWidget::mousePressEvent(e);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    FTurning = true;
    // The press's own angle: a press need not follow a move to the same
    // place (a touch, or the first click after the window appeared).
    FMouseAngle = AngleAt(P);
    // Written even when unchanged, so a click always reports.
    SetPosition(AngleToPosition(FMouseAngle));
    e->accept();
}

void TKnob::mouseMoveEvent(QMouseEvent* e) {
    FMouseAngle = AngleAt(e->position().toPoint());
    const int Pointed = AngleToPosition(FMouseAngle);
    if (FTurning && Pointed != FPosition)
        SetPosition(Pointed);
    // Also without a drag: hovering shows the position under the mouse
    // until the mouse leaves.
    UpdateLabel(Pointed);
    e->accept();
}

void TKnob::mouseReleaseEvent(QMouseEvent* e) {
    const bool WasTurning = FTurning;
    if (FTurning) {
        if (FSpringLoaded) {
            SetPosition(0);
        } else {
            const int Pointed = AngleToPosition(FMouseAngle);
            if (Pointed != FPosition)
                SetPosition(Pointed);
        }
    }
    FTurning = false;
    if (WasTurning)
        e->accept();
    else
        QWidget::mouseReleaseEvent(e);
}

void TKnob::keyPressEvent(QKeyEvent* e) {
    // In 64 bits so that a step past the ends of int is limited, not wrapped.
    const long long Current = FPosition;
    long long Next;
    switch (e->key()) {
    case Qt::Key_PageUp:
        Next = Current + FPageSize;
        break;
    case Qt::Key_PageDown:
        Next = Current - FPageSize;
        break;
    case Qt::Key_End:
        Next = FMax;
        break;
    case Qt::Key_Home:
        Next = FMin;
        break;
    case Qt::Key_Left:
    case Qt::Key_Down:
        Next = Current - 1;
        break;
    case Qt::Key_Up:
    case Qt::Key_Right:
        Next = Current + 1;
        break;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
    // Through SetParams even at the ends: the key is limited and reported.
    SetParams(Saturated(Next), FMin, FMax);
}

void TKnob::wheelEvent(QWheelEvent* e) {
    // Eighths of a degree: a notch of a common wheel is 120; finer wheels send
    // parts of one, which add up to a step.
    FWheelRemainder += e->angleDelta().y();
    const int Steps = FWheelRemainder / WheelNotch;
    FWheelRemainder %= WheelNotch;
    e->accept();
    if (Steps == 0)
        return;
    SetParams(Saturated(static_cast<long long>(FPosition) + Steps), FMin, FMax);
}

void TKnob::focusInEvent(QFocusEvent* e) {
    update(); // the upper-left rim turns black
    QWidget::focusInEvent(e);
}

void TKnob::focusOutEvent(QFocusEvent* e) {
    FTurning = false;
    if (FSpringLoaded)
        SetPosition(0);
    update();
    QWidget::focusOutEvent(e);
}

void TKnob::leaveEvent(QEvent* e) {
    UpdateLabel(FPosition);
    QWidget::leaveEvent(e);
}

// Palette changes, also those inherited from the parent, repaint through
// QWidget's own handling: every colour comes from the palette.
void TKnob::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) {
        if (FPositionLabel)
            FPositionLabel->setEnabled(isEnabled());
        update();
    }
    QWidget::changeEvent(e);
}
