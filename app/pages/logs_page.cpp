/*
 * Shows the query log in a filtered table and lets the user put the selected row's name on the
 * block or allow list. Entries flow from show_log() into the model, through the filter proxy and
 * into the view, so row numbers from the view must be mapped back before the model is asked for an
 * entry. Search text and mode live in the proxy, and each change to them is followed by
 * refill_requested(). Both list buttons share one routine, which extracts the name, checks it,
 * hands it to the engine and reports the result.
 */
#include "app/pages/logs_page.h"

#include <cstdint>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/models/query_log_model.h"
#include "app/pages/list_entry_check.h"
#include "app/widgets/column_fit.h"
#include "app/widgets/message_box.h"
#include "app/widgets/slot_guard.h"

namespace q72 {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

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
  connect(txt_log_search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The filter is set before the signal goes out, so a listener that refills at once already
    // works with the new text.
    log_filter_->set_search(text);
    emit refill_requested();
  });
  bar->addWidget(txt_log_search_, 1);
  // The mode words are the ones QueryLogFilter tells apart; it treats a word it doesn't know as
  // "ALL", so a misspelling here would quietly show everything.
  const struct {
    const char* text;
    const char* style_class;
    const char* mode;
  } filters[] = {{"Tümü", "SecondaryBtn", "ALL"},
                 {"✖ Engellenenler", "DangerBtn", "BLOCKED"},
                 {"✔ İzin Verilenler", "PrimaryBtn", "ALLOWED"}};
  for (const auto& f : filters) {
    QPushButton* btn = make_button(f.text, f.style_class, 38);
    // The mode is copied into the slot because f refers to a local array that is gone by the time
    // of a click.
    connect(btn, &QPushButton::clicked, this,
            [this, mode = QString::fromLatin1(f.mode)] { run_guarded("log filter", [&] { set_log_filter(mode); }); });
    bar->addWidget(btn);
  }
  layout->addLayout(bar);

  // The headers follow the order of QueryLogModel::Column. SIZE_MAX lifts the row limit, so the
  // table holds every entry of the log it is given.
  log_model_ = new QueryLogModel({QString::fromUtf8("Saat"), QString::fromUtf8("Durum"),
                                  QString::fromUtf8("Alan Adı / Sunucu"), QString::fromUtf8("Uygulama"),
                                  QString::fromUtf8("Protokol"), QString::fromUtf8("Filtre Nedeni")},
                                 SIZE_MAX, this);
  log_filter_ = new QueryLogFilter(*log_model_, this);
  logs_table_ = new QTableView();
  logs_table_->setObjectName("logs_table");
  logs_table_->setAlternatingRowColors(true);
  // Before the view's own selection model hears of it: left alone, that
  // would move the current row of a vanishing entry onto its neighbour.
  connect(log_filter_, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex&, int first, int last) {
    // The signal comes from the proxy, so first and last are view rows and compare directly with
    // the current one; last is inclusive. NoUpdate clears the current row without touching the
    // selection.
    const int current = logs_table_->currentIndex().row();
    if (current >= first && current <= last)
      logs_table_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  });
  logs_table_->setModel(log_filter_);
  QHeaderView* header = logs_table_->horizontalHeader();
  for (int c = 0; c < 6; ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  // Column 2 is DOMAIN, which takes the width the others leave. This has to follow the loop, which
  // sets all six to fit their contents.
  header->setSectionResizeMode(2, QHeaderView::Stretch);
  fit_columns_as_rows_arrive(logs_table_, {QueryLogModel::TIME, QueryLogModel::STATUS, QueryLogModel::PROGRAM,
                                           QueryLogModel::PROTOCOL, QueryLogModel::REASON});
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

void LogsPage::show_log(const std::vector<TrafficLogEntry>& log) { log_model_->apply(log); }

void LogsPage::set_log_filter(const QString& mode) {
  filter_mode_ = mode;
  log_filter_->set_mode(mode);
  emit refill_requested();
}

// The mode is changed before the text, so the refill sees both. Either branch leads to one
// request: setText() with a new text triggers the search box's own handler, which emits it.
void LogsPage::show_program(const QString& name) {
  filter_mode_ = QStringLiteral("ALL");
  log_filter_->set_mode(filter_mode_);
  // An unchanged text emits no change, and the mode may have changed.
  if (txt_log_search_->text() == name) {
    emit refill_requested();
  } else {
    txt_log_search_->setText(name);
  }
}

// With blocked entries filtered in, view row 0 may be row 3 of the model, hence the mapping. The
// entry is returned as a copy, so it stays valid when a later refresh changes the rows.
std::optional<TrafficLogEntry> LogsPage::entry_of(const QModelIndex& index) const {
  if (!index.isValid()) return std::nullopt;
  const QModelIndex source = log_filter_->mapToSource(index);
  if (!source.isValid()) return std::nullopt;
  return log_model_->entry(source.row());
}

// The current row counts here even when it isn't selected, unlike in selected_entry().
std::optional<TrafficLogEntry> LogsPage::current_entry() const { return entry_of(logs_table_->currentIndex()); }

std::optional<TrafficLogEntry> LogsPage::selected_entry() const {
  const QItemSelectionModel* selection = logs_table_->selectionModel();
  const QModelIndex current = logs_table_->currentIndex();
  // The current row can be unselected, for instance after a Ctrl+click on it, and then it must not
  // be acted upon.
  if (current.isValid() && selection->isRowSelected(current.row(), QModelIndex())) return entry_of(current);
  const QModelIndexList rows = selection->selectedRows();
  // The current row may have been cleared by a removal while another row stays selected. One such
  // row is unambiguous; with several, no entry is returned rather than a guess.
  if (rows.size() == 1) return entry_of(rows.front());
  return std::nullopt;
}

void LogsPage::blacklist_selected_log() {
  // The last text begins with the quote that closes the name, so the box reads 'ads.example.com'
  // kara listeye eklendi.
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
  // Log names are checked as they stand, without the IDNA conversion of check_list_name(), so a
  // name with letters outside ASCII is refused here.
  if (!is_valid_list_name(name)) {
    show_warning(this, box_title,
                 "'" + qs(name) +
                     QString::fromUtf8("' geçerli bir alan adı veya IP adresi değil; listeye eklenmedi."));
    return;
  }
  // When the engine reports false, neither the signal nor the confirmation follows.
  if (!engine_.add_to_list(list, name)) return;
  // Sent before the box is shown, so listeners learn of the change ahead of the confirmation.
  emit user_lists_changed();
  show_information(this, box_title, "'" + qs(name) + QString::fromUtf8(text_after));
}

}  // namespace q72
