// The secret window, `FormSecret`: a small borderless window holding one
// picture of the patch archive, opened from a hidden hotspot of the main
// window and closed by a click on the picture.
#pragma once

#include <QDialog>
#include <QLabel>

namespace quorvex {

// A picture that reports clicks.
class PictureBox : public QLabel {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent) : QLabel(parent) {}

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class FormSecret : public QDialog {
    Q_OBJECT
public:
    explicit FormSecret(QWidget* owner);

    PictureBox* pictureBox1;

protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace quorvex
