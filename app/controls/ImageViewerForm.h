#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;

// A window that shows a received picture, scaled to fit while keeping its
// aspect ratio. Created hidden; SetImageFile shows it (window thread).
class ImageViewerForm : public QWidget {
    Q_OBJECT
public:
    explicit ImageViewerForm(QWidget* parent = nullptr);

    // Loads and shows the image at path and raises the window. A file that is
    // not a readable image shows a line saying so instead.
    void SetImageFile(const QString& path);
    QString imageFile() const { return m_path; }
    bool hasImage() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rescale();

    QString m_path;
    QPixmap m_pixmap; // as read; the label shows a scaled copy
    QLabel* m_label = nullptr;
};
