#pragma once

#include <QDialog>

#include "Bookmark.h"

class BookmarkManager;
class QLineEdit;

// The modeless dialog that names a new bookmark and adds it to the manager.
// Shows the bookmark's frequencies and mode; "Add" adds it, "Cancel" closes.
class BookmarkForm : public QDialog {
    Q_OBJECT
public:
    BookmarkForm(BookmarkManager* manager, const Bookmark& bookmark, QWidget* parent = nullptr);

    QLineEdit* nameEdit() const { return m_name; }
    // What "Add" does: the name from the box, "|" and line ends replaced by blanks.
    void addBookmark();

private:
    BookmarkManager* m_manager;
    Bookmark m_bookmark;
    QLineEdit* m_name = nullptr;
};
