// The archive tab: a table of the archived pages beside a read-only view of the selected
// page's Markdown. The rows come from the crawl's archive listing.
#pragma once

#include "crawl/ArchiveListing.h"

#include <QAbstractTableModel>
#include <QWidget>

class QPlainTextEdit;
class QTableView;

namespace crawl::gui {

class ArchiveTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ArchiveTableModel(ArchiveListing& listing, QObject* parent = nullptr)
        : QAbstractTableModel(parent), listing_(listing) {}

    // Lists the archive folder again (once per reload, not at every question of the view):
    // new pages are inserted as rows, the rows already shown stay; a deleted archive resets.
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    ArchiveListing& listing_;
    int rows_ = 0;
};

// The table shows the pages sorted by name, numbers in their numeric order; the listing
// underneath keeps the folder's own order.
class ArchiveSortModel;

class ArchiveDataSource : public QWidget {
    Q_OBJECT
public:
    ArchiveDataSource(ArchiveListing& listing, QWidget* parent = nullptr);

    void awakeFromNib();
    // Lists the archive again, keeping the page the user selected selected.
    void reloadData();
    // Empties the text view (the archive it showed was deleted).
    void clearShownPage();
    // Selects the first row and shows its file (nothing on an empty table).
    void selectAndShowFirstItem();
    // Shows the selected row's file.
    void tableViewSelectionDidChange();
    // The listing's row shown in the table's row `viewRow`, and the way back (-1: none).
    int listingRow(int viewRow) const;
    int viewRow(int listingRow) const;
    // The listing's row selected in the table, or -1.
    int selectedListingRow() const;

    QTableView* tableView() const { return tableView_; }
    QPlainTextEdit* markdownTextView() const { return markdownTextView_; }
    ArchiveListing& listing() { return listing_; }

private:
    ArchiveListing& listing_;
    ArchiveTableModel* model_;
    ArchiveSortModel* sorted_;
    QTableView* tableView_;
    QPlainTextEdit* markdownTextView_;
    bool restoringSelection_ = false;
};

}  // namespace crawl::gui
