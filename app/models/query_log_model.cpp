#include "app/models/query_log_model.h"

#include <algorithm>
#include <utility>

#include <QBrush>
#include <QColor>
#include <QFont>

namespace q72 {
namespace {

const char* const COLUMN_COLOURS[QueryLogModel::COLUMN_COUNT] = {"#B3B3B3", nullptr,   "#EAEAEA",
                                                                "#6CB4FF", "#D4D4D4", "#B3B3B3"};

const QFont& cell_font() {
  static const QFont font("Roboto", 9, QFont::Bold);
  return font;
}

QBrush colour(const char* hex) { return QBrush(QColor(hex)); }

// The log numbers its entries; a number names one record for good, so two
// copies of the log agree on which rows are the same. Entries that carry no
// number (made outside the log) are the same when every field is.
bool same_fields(const TrafficLogEntry& a, const TrafficLogEntry& b) {
  return a.timestamp == b.timestamp && a.domain == b.domain && a.is_blocked == b.is_blocked &&
         a.protocol == b.protocol && a.app_name == b.app_name && a.reason == b.reason;
}

bool same_record(const TrafficLogEntry& a, const TrafficLogEntry& b) {
  if (a.serial != 0 || b.serial != 0) return a.serial == b.serial;
  return same_fields(a, b);
}

}  // namespace

QueryLogModel::QueryLogModel(QStringList headers, std::size_t max_rows, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)), max_rows_(max_rows) {}

QueryLogModel::Row QueryLogModel::make_row(const TrafficLogEntry& e) {
  Row row{e, {}};
  row.texts[TIME] = QString::fromStdString(e.formatted_time());
  row.texts[STATUS] = QString::fromUtf8(e.is_blocked ? "✖ ENGELLENDİ" : "✔ İZİN VERİLDİ");
  row.texts[DOMAIN] = QString::fromStdString(e.domain);
  row.texts[PROGRAM] = QString::fromStdString(e.app_name);
  row.texts[PROTOCOL] = QString::fromStdString(e.protocol);
  row.texts[REASON] = QString::fromStdString(e.reason);
  return row;
}

void QueryLogModel::apply(const std::vector<TrafficLogEntry>& log) {
  const std::size_t wanted = std::min(log.size(), max_rows_);

  // Each shown row finds its record in the new copy, in order; a log only
  // gains entries at the front and loses them at the back, so this walks
  // both once. A row whose record is gone has no place (-1).
  std::vector<std::ptrdiff_t> place(rows_.size(), -1);
  std::size_t from = 0;
  for (std::size_t r = 0; r < rows_.size() && from < wanted; ++r) {
    for (std::size_t i = from; i < wanted; ++i) {
      if (same_record(rows_[r].entry, log[i])) {
        place[r] = static_cast<std::ptrdiff_t>(i);
        from = i + 1;
        break;
      }
    }
  }

  // Gone rows leave in runs, from the bottom up, so the rows above keep their numbers.
  for (std::size_t end = rows_.size(); end > 0;) {
    if (place[end - 1] >= 0) {
      --end;
      continue;
    }
    std::size_t first = end - 1;
    while (first > 0 && place[first - 1] < 0) --first;
    beginRemoveRows(QModelIndex(), static_cast<int>(first), static_cast<int>(end - 1));
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(first), rows_.begin() + static_cast<std::ptrdiff_t>(end));
    place.erase(place.begin() + static_cast<std::ptrdiff_t>(first), place.begin() + static_cast<std::ptrdiff_t>(end));
    endRemoveRows();
    end = first;
  }

  // New records go in, in runs, where the copy has them; a kept row whose
  // record reads differently now reports the cells that changed.
  std::size_t r = 0;
  for (std::size_t i = 0; i < wanted;) {
    if (r < rows_.size() && place[r] == static_cast<std::ptrdiff_t>(i)) {
      if (!same_fields(rows_[r].entry, log[i])) replace_row(r, log[i]);
      ++r;
      ++i;
      continue;
    }
    const std::size_t next_kept = r < rows_.size() ? static_cast<std::size_t>(place[r]) : wanted;
    const std::size_t count = next_kept - i;
    beginInsertRows(QModelIndex(), static_cast<int>(r), static_cast<int>(r + count - 1));
    std::vector<Row> fresh;
    fresh.reserve(count);
    for (std::size_t k = i; k < next_kept; ++k) fresh.push_back(make_row(log[k]));
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(r), std::make_move_iterator(fresh.begin()),
                 std::make_move_iterator(fresh.end()));
    place.insert(place.begin() + static_cast<std::ptrdiff_t>(r), count, -1);
    endInsertRows();
    r += count;
    i = next_kept;
  }
}

void QueryLogModel::replace_row(std::size_t r, const TrafficLogEntry& entry) {
  Row fresh = make_row(entry);
  int first_changed = -1, last_changed = -1;
  for (int c = 0; c < columnCount(); ++c) {
    if (fresh.texts[c] == rows_[r].texts[c]) continue;
    if (first_changed < 0) first_changed = c;
    last_changed = c;
  }
  rows_[r] = std::move(fresh);
  const int row = static_cast<int>(r);
  if (first_changed >= 0) emit dataChanged(index(row, first_changed), index(row, last_changed));
}

int QueryLogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int QueryLogModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : std::min(headers_.size(), static_cast<int>(COLUMN_COUNT));
}

QVariant QueryLogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return row.texts[index.column()];
    case Qt::FontRole:
      return cell_font();
    case Qt::ForegroundRole:
      if (index.column() == STATUS) return colour(row.entry.is_blocked ? "#F87171" : "#34D399");
      return colour(COLUMN_COLOURS[index.column()]);
    default:
      return {};
  }
}

QVariant QueryLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount())
    return headers_[section];
  return QAbstractTableModel::headerData(section, orientation, role);
}

QueryLogFilter::QueryLogFilter(QueryLogModel& source, QObject* parent)
    : QSortFilterProxyModel(parent), source_(source) {
  setSourceModel(&source);
}

void QueryLogFilter::set_mode(const QString& mode) {
  if (mode == mode_) return;
  mode_ = mode;
  invalidateFilter();
}

void QueryLogFilter::set_search(const QString& text) {
  const QString search = text.trimmed().toLower();
  if (search == search_) return;
  search_ = search;
  invalidateFilter();
}

bool QueryLogFilter::filterAcceptsRow(int source_row, const QModelIndex&) const {
  const TrafficLogEntry& e = source_.entry(source_row);
  if (mode_ == QLatin1String("BLOCKED") && !e.is_blocked) return false;
  if (mode_ == QLatin1String("ALLOWED") && e.is_blocked) return false;
  if (search_.isEmpty()) return true;
  return source_.text(source_row, QueryLogModel::DOMAIN).toLower().contains(search_) ||
         source_.text(source_row, QueryLogModel::PROGRAM).toLower().contains(search_);
}

}  // namespace q72
