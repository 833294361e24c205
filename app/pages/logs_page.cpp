#include "app/pages/logs_page.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/widgets/query_log_row.h"
#include "app/pages/list_entry_check.h"
#include "app/widgets/message_box.h"
#include "app/pages/page_records.h"
#include "app/widgets/slot_guard.h"

namespace q72 {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Two entries are the same record when they were made at the same moment for
// the same name, program and verdict: the log never holds two such records
// that a user could tell apart.
bool same_entry(const TrafficLogEntry& a, const TrafficLogEntry& b) {
  return a.timestamp == b.timestamp && a.domain == b.domain && a.app_name == b.app_name &&
         a.is_blocked == b.is_blocked && a.protocol == b.protocol;
}

bool passes(const TrafficLogEntry& e, const QString& mode, const QString& search) {
  if (mode == QLatin1String("BLOCKED") && !e.is_blocked) return false;
  if (mode == QLatin1String("ALLOWED") && e.is_blocked) return false;
  if (search.isEmpty()) return true;
  return qs(e.domain).toLower().contains(search) || qs(e.app_name).toLower().contains(search);
}

std::optional<TrafficLogEntry> entry_of_row(const QTableWidget& table, int row) {
  if (row < 0) return std::nullopt;
  const QTableWidgetItem* item = table.item(row, 0);
  if (!item) return std::nullopt;
  const QVariant data = item->data(Qt::UserRole);
  if (!data.canConvert<TrafficLogEntry>()) return std::nullopt;
  return data.value<TrafficLogEntry>();
}

QPushButton* make_button(const char* text, const char* style_class, int height) {
  auto* btn = new QPushButton(QString::fromUtf8(text));
  btn->setObjectName(style_class);
  btn->setFixedHeight(height);
  return btn;
}

}  // namespace

LogsPage::LogsPage(EngineApi& engine, QWidget* parent) : QWidget(parent), engine_(engine) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(14);

  auto* lbl_h = new QLabel(QString::fromUtf8("Canlı DNS ve Filtreleme Kayıtları"));
  lbl_h->setStyleSheet("font-size: 18px; font-weight: 700; color: #EAEAEA;");
  layout->addWidget(lbl_h);

  auto* bar = new QHBoxLayout();
  bar->setSpacing(10);
  txt_log_search_ = new QLineEdit();
  txt_log_search_->setObjectName("txt_log_search");
  txt_log_search_->setFixedHeight(38);
  txt_log_search_->setPlaceholderText(
      QString::fromUtf8("Alan adı, IP veya uygulama ara (ör. chrome, brave, google, doubleclick)..."));
  connect(txt_log_search_, &QLineEdit::textChanged, this, [this] { emit refill_requested(); });
  bar->addWidget(txt_log_search_, 1);
  const struct {
    const char* text;
    const char* style_class;
    const char* mode;
  } filters[] = {{"Tümü", "SecondaryBtn", "ALL"},
                 {"✖ Engellenenler", "DangerBtn", "BLOCKED"},
                 {"✔ İzin Verilenler", "PrimaryBtn", "ALLOWED"}};
  for (const auto& f : filters) {
    QPushButton* btn = make_button(f.text, f.style_class, 38);
    connect(btn, &QPushButton::clicked, this,
            [this, mode = QString::fromLatin1(f.mode)] { run_guarded("log filter", [&] { set_log_filter(mode); }); });
    bar->addWidget(btn);
  }
  layout->addLayout(bar);

  logs_table_ = new QTableWidget(0, 6);
  logs_table_->setObjectName("logs_table");
  logs_table_->setAlternatingRowColors(true);
  logs_table_->setHorizontalHeaderLabels({QString::fromUtf8("Saat"), QString::fromUtf8("Durum"),
                                          QString::fromUtf8("Alan Adı / Sunucu"), QString::fromUtf8("Uygulama"),
                                          QString::fromUtf8("Protokol"), QString::fromUtf8("Filtre Nedeni")});
  QHeaderView* header = logs_table_->horizontalHeader();
  for (int c = 0; c < 6; ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(2, QHeaderView::Stretch);
  logs_table_->verticalHeader()->setVisible(false);
  logs_table_->verticalHeader()->setDefaultSectionSize(34);
  logs_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  logs_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  layout->addWidget(logs_table_, 1);

  auto* act_row = new QHBoxLayout();
  act_row->setSpacing(12);
  QPushButton* btn_add_black = make_button("✖ Seçili Alan Adını Kara Listeye Ekle", "DangerBtn", 38);
  QPushButton* btn_add_white = make_button("✔ Seçili Alan Adını Beyaz Listeye Ekle", "PrimaryBtn", 38);
  connect(btn_add_black, &QPushButton::clicked, this,
          [this] { run_guarded("blacklist from log", [&] { blacklist_selected_log(); }); });
  connect(btn_add_white, &QPushButton::clicked, this,
          [this] { run_guarded("whitelist from log", [&] { whitelist_selected_log(); }); });
  act_row->addWidget(btn_add_black);
  act_row->addWidget(btn_add_white);
  act_row->addStretch(1);
  layout->addLayout(act_row);
}

void LogsPage::show_log(const std::vector<TrafficLogEntry>& log) {
  const QString search = txt_log_search_->text().trimmed().toLower();
  // The refresh asks every second; a table whose log, mode and search are
  // what it already shows is left as it is (and keeps the user's selection).
  LogTableSig sig{log.size(), 0, 0, {}, filter_mode_, search};
  if (!log.empty()) {
    sig.newest_serial = log.front().serial;
    sig.newest_timestamp = log.front().timestamp;
    sig.newest_domain = log.front().domain;
  }
  if (shown_sig_ && *shown_sig_ == sig) return;

  const std::optional<TrafficLogEntry> current = current_entry();
  const int current_column = std::max(0, logs_table_->currentColumn());
  std::vector<TrafficLogEntry> selected;
  for (const QModelIndex& idx : logs_table_->selectionModel()->selectedRows()) {
    if (auto e = entry_of_row(*logs_table_, idx.row())) selected.push_back(std::move(*e));
  }

  std::vector<const TrafficLogEntry*> kept;
  kept.reserve(log.size());
  for (const TrafficLogEntry& e : log)
    if (passes(e, filter_mode_, search)) kept.push_back(&e);

  shown_sig_.reset();
  BatchedTableFill batch(*logs_table_);
  logs_table_->setRowCount(static_cast<int>(kept.size()));
  QItemSelectionModel* selection = logs_table_->selectionModel();
  selection->clearSelection();
  int current_row = -1;
  for (int row = 0; row < static_cast<int>(kept.size()); ++row) {
    const TrafficLogEntry& e = *kept[static_cast<size_t>(row)];
    fill_log_row(*logs_table_, row, e, true);
    logs_table_->item(row, 0)->setData(Qt::UserRole, QVariant::fromValue(e));
    if (current_row < 0 && current && same_entry(e, *current)) current_row = row;
    for (const TrafficLogEntry& s : selected) {
      if (same_entry(e, s)) {
        selection->select(logs_table_->model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        break;
      }
    }
  }
  selection->setCurrentIndex(current_row < 0 ? QModelIndex() : logs_table_->model()->index(current_row, current_column),
                             QItemSelectionModel::NoUpdate);
  shown_sig_ = std::move(sig);
}

void LogsPage::set_log_filter(const QString& mode) {
  filter_mode_ = mode;
  emit refill_requested();
}

void LogsPage::show_program(const QString& name) {
  filter_mode_ = QStringLiteral("ALL");
  // An unchanged text emits no change, and the mode may have changed.
  if (txt_log_search_->text() == name) {
    emit refill_requested();
  } else {
    txt_log_search_->setText(name);
  }
}

std::optional<TrafficLogEntry> LogsPage::current_entry() const {
  return entry_of_row(*logs_table_, logs_table_->currentRow());
}

std::optional<TrafficLogEntry> LogsPage::selected_entry() const {
  const QItemSelectionModel* selection = logs_table_->selectionModel();
  const int current = logs_table_->currentRow();
  if (current >= 0 && selection->isRowSelected(current, QModelIndex())) return entry_of_row(*logs_table_, current);
  const QModelIndexList rows = selection->selectedRows();
  if (rows.size() == 1) return entry_of_row(*logs_table_, rows.front().row());
  return std::nullopt;
}

void LogsPage::blacklist_selected_log() {
  add_selected_name_to(UserList::Block, QString::fromUtf8("Kara Liste"), "' kara listeye eklendi.");
}

void LogsPage::whitelist_selected_log() {
  add_selected_name_to(UserList::Allow, QString::fromUtf8("Beyaz Liste"), "' beyaz listeye eklendi.");
}

void LogsPage::add_selected_name_to(UserList list, const QString& box_title, const char* text_after) {
  const std::optional<TrafficLogEntry> entry = selected_entry();
  if (!entry) return;
  const std::string name = name_from_log_domain(entry->domain);
  if (name.empty()) return;
  if (!is_valid_list_name(name)) {
    show_warning(this, box_title,
                 "'" + qs(name) +
                     QString::fromUtf8("' geçerli bir alan adı veya IP adresi değil; listeye eklenmedi."));
    return;
  }
  if (!engine_.add_to_list(list, name)) return;
  emit user_lists_changed();
  show_information(this, box_title, "'" + qs(name) + QString::fromUtf8(text_after));
}

}  // namespace q72
