#include "app/pages/scanner_page.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTime>
#include <QVBoxLayout>

#include "app/models/scan_table_model.h"
#include "app/pages/list_entry_check.h"
#include "app/widgets/message_box.h"
#include "app/widgets/slot_guard.h"
#include "common/text_util.h"

namespace q72 {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

const char* const NO_SELECTION_TITLE = "▸ Seçili Uygulama Detayı: Yukarıdaki listeden bir uygulamaya tıklayın";
const char* const SCAN_BUTTON_TEXT = "⟳ Şimdi Yenile (TCP / UDP Tara)";

QPushButton* make_button(const char* text, const char* style_class, int height) {
  auto* btn = new QPushButton(QString::fromUtf8(text));
  btn->setObjectName(style_class);
  btn->setFixedHeight(height);
  btn->setCursor(Qt::PointingHandCursor);
  return btn;
}

}  // namespace

ScannerPage::ScannerPage(EngineApi& engine, QWidget* parent) : QWidget(parent), engine_(engine) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(14);

  auto* top_row = new QHBoxLayout();
  top_row->setSpacing(16);
  auto* title_v = new QVBoxLayout();
  title_v->setSpacing(3);
  auto* lbl_h = new QLabel(QString::fromUtf8("Uygulama ve Ağ Bağlantı Denetçisi"));
  lbl_h->setStyleSheet("font-size: 18px; font-weight: 700; color: #EAEAEA;");
  title_v->addWidget(lbl_h);
  lbl_scanner_status_ = new QLabel(QString::fromUtf8(
      "Uygulama satırına tıklayarak açık sunucu bağlantılarını inceleyebilir, filtreleyebilir veya süreci "
      "yönetebilirsiniz."));
  lbl_scanner_status_->setObjectName("lbl_scanner_status");
  lbl_scanner_status_->setStyleSheet("font-size: 12px; color: #34D399; font-weight: 700;");
  // Beside the scan button it has less than a line's width at the window's
  // minimum size.
  lbl_scanner_status_->setWordWrap(true);
  title_v->addWidget(lbl_scanner_status_);
  top_row->addLayout(title_v, 1);
  btn_scan_now_ = make_button(SCAN_BUTTON_TEXT, "PrimaryBtn", 38);
  btn_scan_now_->setMinimumWidth(220);
  connect(btn_scan_now_, &QPushButton::clicked, this,
          [this] { run_guarded("manual scan", [&] { on_manual_scan_clicked(); }); });
  top_row->addWidget(btn_scan_now_);
  layout->addLayout(top_row);

  scan_model_ = new ScanTableModel(this);
  scan_sort_ = new ScanTableSort(*scan_model_, this);
  scanner_table_ = new QTableView();
  scanner_table_->setObjectName("scanner_table");
  scanner_table_->setAlternatingRowColors(true);
  scanner_table_->setModel(scan_sort_);
  QHeaderView* header = scanner_table_->horizontalHeader();
  const QHeaderView::ResizeMode modes[] = {QHeaderView::Interactive,      QHeaderView::Interactive,
                                           QHeaderView::ResizeToContents, QHeaderView::ResizeToContents,
                                           QHeaderView::Stretch,          QHeaderView::ResizeToContents};
  for (int c = 0; c < 6; ++c) header->setSectionResizeMode(c, modes[c]);
  scanner_table_->setColumnWidth(0, 145);
  scanner_table_->setColumnWidth(1, 175);
  scanner_table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scanner_table_->verticalHeader()->setVisible(false);
  scanner_table_->verticalHeader()->setDefaultSectionSize(34);
  scanner_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  scanner_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  scanner_table_->setSelectionMode(QAbstractItemView::SingleSelection);
  // No column to sort by until the user clicks one: the rows start in the
  // scan's own order (most sockets first), not the toolkit's default of the
  // first column descending.
  header->setSortIndicator(-1, Qt::AscendingOrder);
  scanner_table_->setSortingEnabled(true);
  // The headers carry their own "↕"; the toolkit's arrow would reserve room
  // for itself in every section, and at the window's minimum width that room
  // is what the remote-server header needs to show whole.
  header->setSortIndicatorShown(false);
  // Queued: the header sizes its columns after the event that changed them
  // (new contents, a new width), and is left to finish before we narrow two.
  scanner_table_->viewport()->installEventFilter(this);
  connect(header, &QHeaderView::sectionResized, this,
          [this] { run_guarded("scanner column fit", [&] { fit_columns(); }); }, Qt::QueuedConnection);
  connect(scanner_table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { run_guarded("scanner selection", [&] { on_scanner_row_selected(); }); });
  connect(scanner_table_, &QTableView::clicked, this,
          [this] { run_guarded("scanner selection", [&] { on_scanner_row_selected(); }); });
  layout->addWidget(scanner_table_, 3);

  auto* detail_card = new QFrame();
  detail_card->setObjectName("Card");
  auto* dl = new QVBoxLayout(detail_card);
  dl->setContentsMargins(18, 14, 18, 14);
  dl->setSpacing(10);
  lbl_selected_app_title_ = new QLabel(QString::fromUtf8(NO_SELECTION_TITLE));
  lbl_selected_app_title_->setObjectName("lbl_selected_app_title");
  lbl_selected_app_title_->setStyleSheet("font-size: 14px; font-weight: 700; color: #6CB4FF;");
  dl->addWidget(lbl_selected_app_title_);
  list_app_endpoints_ = new QListWidget();
  list_app_endpoints_->setObjectName("list_app_endpoints");
  list_app_endpoints_->setMaximumHeight(110);
  dl->addWidget(list_app_endpoints_);
  // The card's spare height goes between the list and the buttons, not
  // around the title line.
  dl->addStretch(1);
  auto* act_row = new QHBoxLayout();
  act_row->setSpacing(12);
  btn_app_filter_logs_ = make_button("Uygulamanın Trafik Loglarını Göster", "PrimaryBtn", 36);
  connect(btn_app_filter_logs_, &QPushButton::clicked, this,
          [this] { run_guarded("program log filter", [&] { filter_logs_by_selected_app(); }); });
  act_row->addWidget(btn_app_filter_logs_);
  btn_app_split_ip_ = make_button("✔ Seçili IP'yi Split Tunnel'a Ekle", "SecondaryBtn", 36);
  connect(btn_app_split_ip_, &QPushButton::clicked, this,
          [this] { run_guarded("endpoint to split tunnel", [&] { add_selected_endpoint_to_split(); }); });
  act_row->addWidget(btn_app_split_ip_);
  btn_app_kill_ = make_button("✖ Uygulama Sürecini Sonlandır", "DangerBtn", 36);
  connect(btn_app_kill_, &QPushButton::clicked, this,
          [this] { run_guarded("program termination", [&] { kill_selected_app(); }); });
  act_row->addWidget(btn_app_kill_);
  act_row->addStretch(1);
  dl->addLayout(act_row);
  layout->addWidget(detail_card, 2);
}

bool ScannerPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scanner_table_->viewport() && event->type() == QEvent::Resize) {
    QMetaObject::invokeMethod(
        this, [this] { run_guarded("scanner column fit", [&] { fit_columns(); }); }, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void ScannerPage::fit_columns() {
  // A hidden table has no width of its own yet.
  if (!scanner_table_->isVisible()) return;
  constexpr int STRETCHING = 4;
  QHeaderView* header = scanner_table_->horizontalHeader();
  int used = header->sectionSizeHint(STRETCHING);
  for (int c = 0; c < header->count(); ++c) {
    if (c != STRETCHING) used += header->sectionSize(c);
  }
  int over = used - scanner_table_->viewport()->width();
  for (const int c : {1, 0}) {
    const int current = header->sectionSize(c);
    int change = 0;
    if (over > 0) {
      change = -std::min(over, std::max(0, current - header->sectionSizeHint(c)));
    } else {
      change = std::min(-over, narrowed_by_[c]);  // room again: give back what was taken
    }
    if (change == 0) continue;
    header->resizeSection(c, current + change);
    narrowed_by_[c] -= change;
    over += change;
  }
}

void ScannerPage::refresh_scanner_table() {
  if (scanning_) return;
  // The scan reads a copy of the per-program blocked counts, taken under the
  // engine's lock, never the map the engine is raising.
  fill_table(engine_.scan_apps());
}

void ScannerPage::show_apps(std::vector<ScannedApp> apps) { fill_table(std::move(apps)); }

const std::vector<ScannedApp>& ScannerPage::scanned_apps() const { return scan_model_->apps(); }

void ScannerPage::fill_table(std::vector<ScannedApp> apps) {
  const std::optional<std::string> keep_name =
      card_app_ ? std::optional<std::string>(card_app_->name) : std::nullopt;
  const QListWidgetItem* endpoint_item = list_app_endpoints_->currentItem();
  const QString keep_endpoint = endpoint_item ? endpoint_item->text() : QString();

  // Selection signals from the new rows would draw the card before the
  // chosen program is found again.
  filling_ = true;
  scan_model_->set_apps(std::move(apps));

  // The row stays with its program, not with its position: the scan orders
  // by counts that change between two scans.
  int row = -1;
  if (keep_name) {
    for (int r = 0; r < scan_sort_->rowCount() && row < 0; ++r) {
      if (scan_model_->app(scan_sort_->mapToSource(scan_sort_->index(r, 0)).row()).name == *keep_name) row = r;
    }
  }
  if (row < 0 && scan_sort_->rowCount() > 0) row = 0;
  if (row >= 0) {
    scanner_table_->selectRow(row);
  } else {
    scanner_table_->clearSelection();
    scanner_table_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
  filling_ = false;

  on_scanner_row_selected();
  if (card_app_ && keep_name && card_app_->name == *keep_name && !keep_endpoint.isEmpty()) {
    const QList<QListWidgetItem*> same = list_app_endpoints_->findItems(keep_endpoint, Qt::MatchExactly);
    if (!same.isEmpty()) list_app_endpoints_->setCurrentItem(same.first());
  }
}

std::optional<ScannedApp> ScannerPage::get_selected_scanner_app() const {
  const QModelIndex current = scanner_table_->currentIndex();
  if (!current.isValid()) return std::nullopt;
  const QModelIndex source = scan_sort_->mapToSource(current);
  if (!source.isValid()) return std::nullopt;
  return scan_model_->app(source.row());
}

void ScannerPage::on_scanner_row_selected() {
  if (filling_) return;
  draw_card(get_selected_scanner_app());
}

void ScannerPage::draw_card(const std::optional<ScannedApp>& app) {
  card_app_ = app;
  list_app_endpoints_->clear();
  if (!app) {
    lbl_selected_app_title_->setText(QString::fromUtf8(NO_SELECTION_TITLE));
    return;
  }
  const std::string pids = app->pids_list.empty() ? "Yok" : join(app->pids_list, ", ");
  lbl_selected_app_title_->setText(QString::fromUtf8("▸ Seçili Uygulama: ") + qs(app->name) +
                                   QString::fromUtf8("  |  PID: ") + qs(pids) +
                                   QString::fromUtf8("  |  Açık Soket: ") + QString::number(app->active_connections));
  if (app->remote_endpoints.empty()) {
    list_app_endpoints_->addItem(QString::fromUtf8("Yerel soket (127.0.0.1) veya şu an dış sunucu bağlantısı yok."));
    return;
  }
  for (const std::string& ep : app->remote_endpoints) list_app_endpoints_->addItem(qs(ep));
}

void ScannerPage::on_manual_scan_clicked() {
  // processEvents below runs timers and clicks: without the guard a second
  // scan could start inside this one, and the tick's own poll with it.
  if (scanning_) return;
  scanning_ = true;
  struct Done {
    ScannerPage* page;
    ~Done() {
      page->scanning_ = false;
      page->btn_scan_now_->setEnabled(true);
      page->btn_scan_now_->setText(QString::fromUtf8(SCAN_BUTTON_TEXT));
    }
  } done{this};
  btn_scan_now_->setEnabled(false);
  btn_scan_now_->setText(QString::fromUtf8("⏳ Taranıyor..."));
  QApplication::processEvents();

  engine_.poll_live_connections();
  fill_table(engine_.scan_apps());
  long long sockets = 0;
  for (const ScannedApp& ap : scanned_apps()) sockets += ap.active_connections;
  lbl_scanner_status_->setText(QString::fromUtf8("✔ Son Tarama: ") + QTime::currentTime().toString("HH:mm:ss") +
                               QString::fromUtf8(" — ") + QString::number(scanned_apps().size()) +
                               QString::fromUtf8(" aktif uygulama ve ") + QString::number(sockets) +
                               QString::fromUtf8(" açık TCP/UDP bağlantısı listelendi."));
}

void ScannerPage::filter_logs_by_selected_app() {
  if (!card_app_) {
    show_information(this, QString::fromUtf8("Bilgi"), QString::fromUtf8("Lütfen önce tablodan bir uygulama seçin."));
    return;
  }
  emit program_logs_requested(qs(card_app_->name));
}

void ScannerPage::add_selected_endpoint_to_split() {
  std::string address;
  if (const QListWidgetItem* item = list_app_endpoints_->currentItem(); item && item->text().contains("->")) {
    address = address_from_endpoint(item->text().toStdString());
  }
  if (address.empty() && card_app_ && !card_app_->remote_ips_list.empty()) address = card_app_->remote_ips_list.front();
  if (address.empty() || address.rfind("Yerel", 0) == 0) {
    show_information(this, QString::fromUtf8("Split Tunnel"),
                     QString::fromUtf8("Lütfen alt listeden dış sunucu IP'si içeren bir bağlantı seçin."));
    return;
  }
  const std::string entry = normalize_split_entry(address);
  // One entry the helper cannot read would make every later tunnel and
  // kill-switch action fail.
  if (!is_valid_split_entry(entry)) {
    show_warning(this, QString::fromUtf8("Split Tunnel"),
                 "'" + qs(address) +
                     QString::fromUtf8("' geçerli bir IP adresi değil; Split Tunnel listesine eklenmedi."));
    return;
  }
  if (engine_.add_split_tunnel_address(entry)) {
    emit split_list_changed();
  }
  show_information(this, QString::fromUtf8("Split Tunnel Eklendi"),
                   "'" + qs(entry) + QString::fromUtf8("' adresi Split Tunneling (Doğrudan Geçiş) listesine eklendi."));
}

void ScannerPage::kill_selected_app() {
  if (!card_app_) return;
  // Taken now: the table may be refilled while the question is open, and
  // the answer is about the program the question named.
  const std::string name = card_app_->name;
  const std::vector<std::string> pids = card_app_->pids_list;
  if (pids.empty()) {
    show_information(this, QString::fromUtf8("Bilgi"),
                     "'" + qs(name) + QString::fromUtf8("' için aktif çalışan bir süreç (PID) yok."));
    return;
  }
  const auto answer = show_message_box(
      this, QMessageBox::Question, QString::fromUtf8("Süreci Sonlandır"),
      "'" + qs(name) + QString::fromUtf8("' uygulamasını (PID: ") + qs(join(pids, ", ")) +
          QString::fromUtf8(") sonlandırmak istediğinize emin misiniz?"),
      // Ending a program loses its unsaved work: Enter must not do it.
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  const ActionResult result = engine_.terminate_app_processes(name, pids);
  refresh_scanner_table();
  if (result.ok) {
    show_information(this, QString::fromUtf8("Süreç Sonlandırıldı"), qs(result.message));
  } else {
    show_warning(this, QString::fromUtf8("Uyarı"), qs(result.message));
  }
}

}  // namespace q72
