#include "ImageViewerForm.h"

#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QVBoxLayout>

ImageViewerForm::ImageViewerForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Image Viewer"));
    m_label = new QLabel(this);
    // File names and reader messages come with the pictures off the air.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    // Ignored lets the window shrink below the picture's size; the picture
    // is rescaled to whatever room the label gets.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_label->setMinimumSize(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    resize(640, 480);
}

void ImageViewerForm::SetImageFile(const QString& path)
{
    m_path = path;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        m_pixmap = QPixmap();
        m_label->setText(tr("Cannot show %1: %2").arg(path, reader.errorString()));
    } else {
        m_pixmap = QPixmap::fromImage(image);
        rescale();
    }
    show();
    raise();
    activateWindow();
}

bool ImageViewerForm::hasImage() const
{
    return !m_pixmap.isNull();
}

void ImageViewerForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    rescale();
}

void ImageViewerForm::rescale()
{
    if (m_pixmap.isNull())
        return;
    m_label->setPixmap(
        m_pixmap.scaled(m_label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
