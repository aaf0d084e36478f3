#pragma once

#include <QLabel>

// A label that reports a click of the left mouse button.
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    explicit TClickLabel(QWidget* parent = nullptr) : QLabel(parent) {}

signals:
    void Click();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
