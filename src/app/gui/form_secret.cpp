/*
 * Shows one archive picture, cropped to fill a fixed borderless dialog, and turns a left click on
 * it into the dialog's accept, which ends exec().
 */
#include "app/gui/form_secret.h"

#include <QMouseEvent>
#include <QPixmap>

#include "app/gui/media.h"

namespace quorvex {

void PictureBox::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // A press dragged off the picture before the release does not count.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

FormSecret::FormSecret(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
    setWindowTitle("Form Secret");
    setFixedSize(302, 452);
    pictureBox1 = new PictureBox(this);
    pictureBox1->setObjectName("pictureBox1");
    pictureBox1->setGeometry(0, 0, 302, 452);
    pictureBox1->setPixmap(QPixmap::fromImage(fitPicture(decodePicture("patcher/secret.jpg"), QSize(302, 452))));
    connect(pictureBox1, &PictureBox::clicked, this, &QDialog::accept);
}

void FormSecret::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Placed at show time, so it follows an owner moved since construction.
    if (QWidget* owner = parentWidget()) move(owner->frameGeometry().center() - QPoint(width() / 2, height() / 2));
}

}  // namespace quorvex
