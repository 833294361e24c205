/*
 * Keeps the scanned programs beside a parallel table of ready-made cell texts, so a display
 * request is a plain lookup. set_apps() replaces both together inside a model reset, and skips the
 * reset when the new scan equals the rows already held. data() hands out the texts for display and
 * the raw counts for sorting, and the proxy at the end sorts by that separate role, so "10" comes
 * after "9".
 */
#include "app/models/scan_table_model.h"

#include <algorithm>
#include <string>
#include <utility>

#include <QBrush>
#include <QColor>
#include <QFont>

#include "common/text_util.h"

namespace q72 {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Shows at most two process ids: "4", "8", "15" becomes "4, 8...", while exactly two ids get no
// dots. An empty list gives "", which texts_of() turns into "-".
std::string pids_preview(const std::vector<std::string>& pids) {
  if (pids.empty()) return "";
  std::vector<std::string> first(pids.begin(), pids.begin() + static_cast<long>(std::min<size_t>(2, pids.size())));
  return join(first, ", ") + (pids.size() > 2 ? "..." : "");
}

// The order of these elements must follow Column, because data() picks a text by its column
// number.
std::array<QString, ScanTableModel::COLUMN_COUNT> texts_of(const ScannedApp& ap) {
  const std::string preview = pids_preview(ap.pids_list);
  return {qs(ap.name),
          qs(ap.raw_name + " (PID: " + (preview.empty() ? "-" : preview) + ")"),
          qs(ap.protocols_str.empty() ? "TCP" : ap.protocols_str),
          QString::number(ap.active_connections) + QString::fromUtf8(" aktif soket"),
          qs(ap.sample_remote.empty() ? "-" : ap.sample_remote),
          QString::number(ap.blocked_count) + QString::fromUtf8(" engellenen")};
}

// A field missing from this comparison would make set_apps() drop a scan that differs in that
// field alone, and apps() would go on returning the old value.
bool same_app(const ScannedApp& a, const ScannedApp& b) {
  return a.name == b.name && a.raw_name == b.raw_name && a.remote_endpoints == b.remote_endpoints &&
         a.active_connections == b.active_connections && a.blocked_count == b.blocked_count &&
         a.pids_list == b.pids_list && a.pid_count == b.pid_count && a.protocols_str == b.protocols_str &&
         a.remote_ips_list == b.remote_ips_list && a.sample_remote == b.sample_remote;
}

const char* const HEADERS[ScanTableModel::COLUMN_COUNT] = {"Uygulama ↕", "Süreç / PID ↕",      "Protokol ↕",
                                                          "Bağlantı ↕", "Uzak Sunucu / IP ↕", "Engellenen ↕"};
// The null belongs to BLOCKED, which data() colours by its count before it gets to this table.
const char* const COLUMN_COLOURS[ScanTableModel::COLUMN_COUNT] = {"#EAEAEA", "#B3B3B3", "#A78BFA",
                                                                 "#6CB4FF", "#D4D4D4", nullptr};

}  // namespace

ScanTableModel::ScanTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void ScanTableModel::set_apps(std::vector<ScannedApp> apps) {
  // The four-iterator form compares lengths too, so a list that merely grew or shrank counts as
  // different.
  if (std::equal(apps.begin(), apps.end(), apps_.begin(), apps_.end(), same_app)) return;
  // A new scan orders its programs anew: the rows are laid out again, and
  // the page puts the user's choice back by name.
  beginResetModel();
  // Both vectors are refilled before endResetModel(), when views read again; data() relies on each
  // row having an entry in both.
  apps_ = std::move(apps);
  texts_.clear();
  texts_.reserve(apps_.size());
  for (const ScannedApp& ap : apps_) texts_.push_back(texts_of(ap));
  endResetModel();
}

int ScanTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(apps_.size());
}

int ScanTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QVariant ScanTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= COLUMN_COUNT) return {};
  const ScannedApp& ap = apps_[static_cast<std::size_t>(index.row())];
  const int c = index.column();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return texts_[static_cast<std::size_t>(index.row())][c];
    case SORT_ROLE:
      // "10 aktif soket" sorts after "9 aktif soket": by the count, not the text.
      if (c == SOCKETS) return QVariant::fromValue<qlonglong>(ap.active_connections);
      if (c == BLOCKED) return QVariant::fromValue<qlonglong>(ap.blocked_count);
      return texts_[static_cast<std::size_t>(index.row())][c];
    case Qt::FontRole: {
      // Built on the first request and shared by all cells from then on.
      static const QFont font("Roboto", 9, QFont::Bold);
      return font;
    }
    case Qt::ForegroundRole:
      if (c == BLOCKED) return QBrush(QColor(ap.blocked_count > 0 ? "#F87171" : "#34D399"));
      return QBrush(QColor(COLUMN_COLOURS[c]));
    default:
      return {};
  }
}

QVariant ScanTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Row headers and other roles go to the base class, which numbers the rows from 1.
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < COLUMN_COUNT)
    return QString::fromUtf8(HEADERS[section]);
  return QAbstractTableModel::headerData(section, orientation, role);
}

ScanTableSort::ScanTableSort(ScanTableModel& source, QObject* parent) : QSortFilterProxyModel(parent) {
  setSourceModel(&source);
  setSortRole(ScanTableModel::SORT_ROLE);
  // The order a table of items had: text in the user's language's order.
  setSortLocaleAware(true);
}

}  // namespace q72
