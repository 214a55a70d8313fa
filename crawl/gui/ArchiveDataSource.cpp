/*
 * Shows the archive listing as a sorted table with a text view beside it for the selected page.
 * Rows pass from the listing through the table model, which caches just a row count, to the sort
 * model that the table displays; a table row must therefore be mapped back before it can index the
 * listing. Reloading relists the folder and keeps the selection on the same file, while a
 * selection change loads that file into the text view. The flag restoringSelection_ marks
 * selection changes made by this code, so that they do not load a page as a user's click does.
 */
#include "crawl/gui/ArchiveDataSource.h"

#include "platform/Files.h"

#include <QSortFilterProxyModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableView>

namespace crawl::gui {

void ArchiveTableModel::reload() {
    // Qt counts rows in int, so a listing of 3,000,000,000 files would be cut to 2,147,483,647
    // rows.
    const auto clamp = [](std::size_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int>(n); };
    const ArchiveListing::Relisting change = listing_.relist();
    const int rows = clamp(change.rows);
    // A replaced listing may share no row with the old one, so the views must drop their indexes.
    // rows_ changes between the begin and end calls because the views may ask for the row count as
    // soon as the reset ends.
    if (change.replaced) {
        beginResetModel();
        rows_ = rows;
        endResetModel();
        return;
    }
    // With 5 rows known and 8 listed, rows 5 to 7 are announced as new. This relies on the listing
    // putting new files behind those it already had, since rows 0 to 4 are not announced as
    // changed.
    if (rows > rows_) {
        // The sorting above this model puts each new row in its place; rows already shown,
        // and the selection, stay as they are.
        beginInsertRows(QModelIndex(), rows_, rows - 1);
        rows_ = rows;
        endInsertRows();
    }
}

int ArchiveTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int ArchiveTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant ArchiveTableModel::data(const QModelIndex& index, int role) const {
    // The tooltip gives the full name, which the table may elide in the middle. The sort model
    // reads its names through the display role too.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
    return QString::fromStdString(listing_.objectValue(index.row()));
}

QVariant ArchiveTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0) return tr("Page");
    return {};
}

namespace {
// Names compared as a person reads them: runs of digits by their value ("page2" before
// "page10"), letters without regard to case.
bool naturalLess(const QString& a, const QString& b) {
    // i and j move separately because equal numbers may have different lengths: "007" and "7" are
    // passed together, three characters against one.
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            // Leading zeros are skipped first so that the lengths compared below count significant
            // digits only; a run of zeros alone is left with length 0 and so sorts before any
            // other number.
            int si = i, sj = j;
            while (si < a.size() && a[si] == QLatin1Char('0')) ++si;
            while (sj < b.size() && b[sj] == QLatin1Char('0')) ++sj;
            int ei = si, ej = sj;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            // Without leading zeros, the number with more digits is the larger: in "page2" and
            // "page10" the lengths are 1 and 2, so "page2" comes first. Nothing is converted to an
            // integer, so a long run of digits cannot overflow.
            if (ei - si != ej - sj) return ei - si < ej - sj;
            // Runs of equal length order the same as text and as numbers, for example "19" before
            // "23".
            const int c = QStringView(a).mid(si, ei - si).compare(QStringView(b).mid(sj, ej - sj));
            if (c != 0) return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
        if (x != y) return x < y;
        ++i;
        ++j;
    }
    // One name is used up here, so the one with nothing left comes first: "page" before "page2".
    if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
    // Names equal so far, such as "page007" and "page7" or "A" and "a", are ordered by their plain
    // characters. Without this they would count as equal and their order in the table would depend
    // on the order of the listing.
    return a < b;
}
}  // namespace

class ArchiveSortModel : public QSortFilterProxyModel {
public:
    explicit ArchiveSortModel(QObject* parent) : QSortFilterProxyModel(parent) {}

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        return naturalLess(left.data().toString(), right.data().toString());
    }
};

ArchiveDataSource::ArchiveDataSource(ArchiveListing& listing, QWidget* parent)
    : QWidget(parent), listing_(listing), model_(new ArchiveTableModel(listing, this)), sorted_(new ArchiveSortModel(this)) {
    sorted_->setSourceModel(model_);
    setObjectName(QStringLiteral("archiveDataSource"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    tableView_ = new QTableView(splitter);
    tableView_->setObjectName(QStringLiteral("archiveTable"));
    tableView_->setModel(sorted_);
    tableView_->setSortingEnabled(true);
    // Enabling sorting has already sorted by whatever the header's indicator says; this fixes the
    // starting order as ascending. Rows inserted later are placed by the same order.
    tableView_->sortByColumn(0, Qt::AscendingOrder);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->horizontalHeader()->setStretchLastSection(true);
    tableView_->verticalHeader()->setVisible(false);
    tableView_->setShowGrid(false);
    tableView_->setAlternatingRowColors(true);
    tableView_->setTextElideMode(Qt::ElideMiddle);
    markdownTextView_ = new QPlainTextEdit(splitter);
    markdownTextView_->setObjectName(QStringLiteral("archiveMarkdownView"));
    markdownTextView_->setReadOnly(true);
    markdownTextView_->setPlaceholderText(tr("The pages of a crawl are listed on the left; pick one to read it here."));
    splitter->addWidget(tableView_);
    splitter->addWidget(markdownTextView_);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({300, 600});
    layout->addWidget(splitter);
    // The selection model belongs to the model set on the table, so this connection has to come
    // after setModel; setting another model later would need it made again.
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!restoringSelection_) tableViewSelectionDidChange();
    });
}

void ArchiveDataSource::awakeFromNib() {
    // The reader keeps the desktop's font; the window applies the user's zoom to it.
    listing_.fileExtension = "mdown";
}

// Gives -1 for a row outside the table, because index() then returns an invalid index, which maps
// to an invalid one.
int ArchiveDataSource::listingRow(int row) const {
    const QModelIndex source = sorted_->mapToSource(sorted_->index(row, 0));
    return source.isValid() ? source.row() : -1;
}

int ArchiveDataSource::viewRow(int row) const {
    const QModelIndex shown = sorted_->mapFromSource(model_->index(row, 0));
    return shown.isValid() ? shown.row() : -1;
}

int ArchiveDataSource::selectedListingRow() const {
    const QModelIndexList rows = tableView_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : listingRow(rows.front().row());
}

void ArchiveDataSource::reloadData() {
    // New pages are inserted and the selection moves with its row. When the listing is
    // replaced, the selection follows the file, not the row number.
    std::optional<std::string> selected;
    // The file name has to be taken before the reload, as a replaced listing can put another file
    // at the same row.
    const int r = selectedListingRow();
    if (r >= 0 && r < static_cast<int>(listing_.markdownFiles.size())) selected = listing_.markdownFiles[r];
    // Selecting the row again below would otherwise read the file again and set the text view's
    // content anew, losing the reader's scroll position.
    restoringSelection_ = true;
    model_->reload();
    // Inserted rows leave the selection in place, so the search runs only after a reset has
    // dropped it. If the file is no longer listed, nothing is selected and the text view keeps its
    // content until clearShownPage is called.
    if (selected && selectedListingRow() < 0) {
        // Both bounds are needed: the name is read from the listing, but only rows the model has
        // announced can be selected.
        for (std::size_t i = 0; i < listing_.markdownFiles.size() && i < static_cast<std::size_t>(model_->rowCount()); ++i) {
            if (listing_.markdownFiles[i] == *selected) {
                tableView_->selectRow(viewRow(static_cast<int>(i)));
                break;
            }
        }
    }
    restoringSelection_ = false;
}

void ArchiveDataSource::clearShownPage() { markdownTextView_->clear(); }

void ArchiveDataSource::selectAndShowFirstItem() {
    // The first row as the table shows it.
    if (sorted_->rowCount() > 0) {
        // The selection signals of these two steps are ignored so that the page is loaded once, by
        // the call at the end.
        restoringSelection_ = true;
        tableView_->selectionModel()->clearSelection();
        tableView_->selectRow(0);
        restoringSelection_ = false;
    }
    tableViewSelectionDidChange();
}

void ArchiveDataSource::tableViewSelectionDidChange() {
    const int r = selectedListingRow();
    if (r < 0) return;
    if (listing_.pagesAsFetched) {
        // A page as fetched is shown as its text, whatever its encoding (bytes that are not
        // UTF-8 show as replacement characters).
        if (auto path = listing_.filePath(r)) {
            // A file that cannot be read shows as an empty page.
            markdownTextView_->setPlainText(QString::fromUtf8(platform::files::readFile(*path).value_or(std::string())));
        }
        return;
    }
    if (auto text = listing_.fileText(r)) markdownTextView_->setPlainText(QString::fromStdString(*text));
}

}  // namespace crawl::gui
