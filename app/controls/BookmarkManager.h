#pragma once

#include <vector>

#include <QObject>
#include <QString>

#include "Bookmark.h"

class QComboBox;
class TuningInterface;

// Keeps the bookmarks and shows them in a drop-down list. Picking an entry
// retunes through the TuningInterface with the manager as sender: centre
// frequency, tuning frequency, decode mode, then the AX.25 bit rate and
// modulation when the bookmark has them.
class BookmarkManager : public QObject {
    Q_OBJECT
public:
    BookmarkManager(QComboBox* comboBox, TuningInterface* tuning, QObject* parent = nullptr);

    void LoadBookmarks(const QString& text);
    QString getBookmarkString() const;
    void RemoveCurrentBookmark();
    // Adds a bookmark at the end of the list and selects it (without retuning).
    void addBookmark(const Bookmark& bookmark);

    const std::vector<Bookmark>& bookmarks() const { return m_bookmarks; }
    // Retunes to the bookmark at index (what picking it in the list does).
    void apply(int index);

private:
    void refill();

    QComboBox* m_comboBox;
    TuningInterface* m_tuning;
    std::vector<Bookmark> m_bookmarks;
};
