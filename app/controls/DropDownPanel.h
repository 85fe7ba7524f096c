#pragma once

#include <QFrame>
#include <QString>

class QMenu;
class QPoint;
class QToolButton;
class QVBoxLayout;

// A collapsible panel: a header bar of 20 pixels with the title, and the
// panel's controls below it. A click on the header collapses or expands the
// panel; with the header menu enabled, a right click on the header offers
// "Collapse"/"Expand" and "Expand all panels".
class DropDownPanel : public QFrame {
    Q_OBJECT
public:
    explicit DropDownPanel(const QString& headerText, QWidget* parent = nullptr);

    void setHeaderText(const QString& text);
    QString headerText() const;
    void setHeaderHeight(int pixels);
    void setHeaderFont(const QFont& font);
    void setExpanded(bool expanded);
    bool expanded() const { return m_expanded; }
    void setEnableHeaderMenu(bool enable) { m_headerMenu = enable; }
    bool enableHeaderMenu() const { return m_headerMenu; }

    // Where the panel's controls go.
    QVBoxLayout* contentLayout() const { return m_contentLayout; }
    QWidget* content() const { return m_content; }

signals:
    void expandedChanged(bool expanded);

private:
    void updateArrow();
    void showHeaderMenu(const QPoint& pos);
    void expandAllPanels();

    QToolButton* m_header = nullptr;
    QMenu* m_menu = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    bool m_expanded = true;
    bool m_headerMenu = false;
};
