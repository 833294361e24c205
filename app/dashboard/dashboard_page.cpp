/*
 * Builds the dashboard's widget tree once, in the constructor, and afterwards only rewrites texts,
 * object names and visibility in place. Data comes in through the show_ methods, which receive
 * finished texts and put them into widgets the builders stored in member pointers; those pointers
 * are used without a null check, so the builders must have run first. Control goes out as signals:
 * a click emits a request and changes nothing here, and the new look appears when the window calls
 * a show_ method. The helpers at the top settle how labels and buttons claim width, so that the
 * rows still fit a narrow window.
 */
#include "app/dashboard/dashboard_page.h"

#include <algorithm>

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSizePolicy>
#include <QTableView>
#include <QVBoxLayout>

#include "app/dashboard/shield_power_button.h"
#include "app/models/query_log_model.h"
#include "app/widgets/column_fit.h"
#include "app/widgets/page_index.h"
#include "app/widgets/pause_presets.h"
#include "app/widgets/widget_style.h"
#include "common/text_util.h"

namespace q72 {

namespace {

// The idle text is used both when the button is built and when a test ends, so both places show
// the same words.
const char* const SELF_TEST_IDLE_TEXT = "✔ Hız ve Torvel Testi";
const char* const SELF_TEST_BUSY_TEXT = "⏳ Test Ediliyor...";

// fromStdString reads the bytes as UTF-8, which the Turkish letters and symbols in these texts
// need.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Every label of the page shows text the program made; none is markup.
QLabel* plain_label(const QString& text, const char* style) {
  // Without PlainText a QLabel guesses the format from its content, and a text that looks like
  // HTML would be rendered as such. The label has no parent yet; the layout it is added to
  // provides one.
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(QString::fromUtf8(style));
  return label;
}

// Wraps when it must, but asks for the width of its one line: a wrapping
// QLabel's own hint is a narrow block of lines, and beside the row's stretch
// it would keep that at any width.
class WrapWhenNarrowLabel : public QLabel {
 public:
  using QLabel::QLabel;

  // The layout takes this as the preferred width, while word wrap still lets the label go narrower
  // when the row is short of room.
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    // The rectangle is practically boundless and no wrap flag is passed, so the text is measured
    // unwrapped. Margins are added because the hint covers the whole widget, not just the glyphs.
    const int one_line =
        fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), Qt::AlignLeft, text()).width() +
        m.left() + m.right() + 2 * margin();
    const int width = std::max(one_line, QLabel::sizeHint().width());
    // The height must belong to the width returned with it; the base class hint's height fits its
    // own narrower block and would be too tall here.
    return {width, heightForWidth(width)};
  }
};

// A button at least `least_width` wide and never narrower than its text. A
// minimum width set on a widget takes the place of the one its contents
// give, so a row short of room squeezed "▶ Hemen Devam Et" to its 130 and
// cut it off.
class AtLeastButton : public QPushButton {
 public:
  AtLeastButton(const QString& text, int least_width) : QPushButton(text), least_width_(least_width) {}

  // The larger of the two widths wins: with a least width of 130, a text needing 150 gives 150 and
  // one needing 90 gives 130.
  QSize sizeHint() const override {
    QSize s = QPushButton::sizeHint();
    s.setWidth(std::max(s.width(), least_width_));
    return s;
  }
  // Layouts take this as the floor when no explicit minimum width is set, so calling
  // setMinimumWidth on such a button would override it and let the text be cut again.
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  int least_width_;
};

// Makes one button of the hero card's action row. The height is fixed and the width expands, so
// the button fills its grid column whatever its text. The text and tooltip must be UTF-8.
QPushButton* action_button(const char* text, const char* object_name, const char* tooltip) {
  auto* b = new QPushButton(QString::fromUtf8(text));
  b->setObjectName(object_name);
  b->setFixedHeight(38);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  b->setCursor(Qt::PointingHandCursor);
  b->setToolTip(QString::fromUtf8(tooltip));
  return b;
}

// Looks like a blank; a line never breaks there.
const QChar NO_BREAK(0x00A0);

// Used for pieces that must stay on one line; a caller joins them with an ordinary blank where a
// break is allowed.
QString unbreakable(const char* text) { return QString::fromUtf8(text).replace(QLatin1Char(' '), NO_BREAK); }

// The traffic value breaks into lines only between its two rates
// ("↓ 11745.3 KB/s •" above "↑ 11980.5 KB/s"), never inside one: every
// blank not beside the " • " becomes a no-break space.
QString figures_kept_whole(QString text) {
  // In "↓ 0.0 KB/s • ↑ 0.0 KB/s" four of the six blanks are replaced and the two around the bullet
  // stay. One character replaces one, so the length and the index stay valid while the text is
  // edited in place.
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] != QLatin1Char(' ')) continue;
    const QChar BULLET(0x2022);
    // The bounds are tested first, so a blank at either end of the text never reads outside it.
    const bool by_bullet = (i > 0 && text[i - 1] == BULLET) || (i + 1 < text.size() && text[i + 1] == BULLET);
    if (!by_bullet) text[i] = NO_BREAK;
  }
  return text;
}

}  // namespace

// Each builder returns an unparented card or layout, and adding it to the page's layout hands its
// widgets to the page, which deletes them with itself. The order of the calls is the order on
// screen from top to bottom.
DashboardPage::DashboardPage(const DashboardStartValues& start, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(14);
  layout->addWidget(build_hero_card(start), 0);
  layout->addLayout(build_stat_cards(start), 0);
  // The only stretching item: spare height goes to the table.
  layout->addWidget(build_recent_card(), 1);
}

// The name, headline and toggle text set here are those protection_look() gives for ACTIVE, so the
// page opens looking active until the first show_protection(). A change to those texts has to be
// made in both places.
QFrame* DashboardPage::build_hero_card(const DashboardStartValues& start) {
  hero_card_ = new QFrame();
  hero_card_->setObjectName("HeroCardActive");
  auto* hero_layout = new QHBoxLayout(hero_card_);
  hero_layout->setContentsMargins(22, 18, 22, 18);
  hero_layout->setSpacing(22);

  power_btn_ = new ShieldPowerButton();
  // The round button and the text button below emit the same signal; which way to switch is left
  // to the receiver.
  connect(power_btn_, &QPushButton::clicked, this, [this] { emit toggle_protection_requested(); });
  hero_layout->addWidget(power_btn_, 0, Qt::AlignVCenter);

  auto* info_col = new QVBoxLayout();
  info_col->setSpacing(10);
  lbl_hero_status_ = plain_label(QString::fromUtf8("KORUMA AKTİF — DOĞRUDAN ÇEKİRDEK HIZINDA DNS VE WIREGUARD TORVELI"),
                                 "font-size: 15px; font-weight: 700; color: #34D399;");
  lbl_hero_status_->setWordWrap(true);
  lbl_hero_desc_ = plain_label(qs(start.description), "font-size: 12px; color: #B3B3B3; font-weight: 700;");
  lbl_hero_desc_->setWordWrap(true);

  auto* ctrl_grid = new QGridLayout();
  ctrl_grid->setHorizontalSpacing(12);
  ctrl_grid->setVerticalSpacing(10);
  btn_toggle_text_ = action_button("⏹ Torvelı Kapat", "SecondaryBtn",
                                   "DNS reklam ve izleyici torvelını açar veya kapatır.");
  connect(btn_toggle_text_, &QPushButton::clicked, this, [this] { emit toggle_protection_requested(); });
  // This and the kill switch button start with the texts and object names that status_texts.cpp
  // gives for the off state; show_tunnel_buttons() replaces them later.
  btn_wg_toggle_ = action_button("⚡ WireGuard: Kapalı", "SecondaryBtn",
                                 "Şifreli WireGuard VPN tünelini (Cloudflare WARP / Özel) açar veya kapatır. "
                                 "E-posta portları doğrudan geçer.");
  connect(btn_wg_toggle_, &QPushButton::clicked, this, [this] { emit wireguard_requested(); });
  btn_killswitch_ = action_button("• Kill Switch: Kapalı", "SecondaryBtn",
                                  "VPN bağlantısı kesildiğinde şifresiz DNS ve trafik sızıntısını önler.");
  connect(btn_killswitch_, &QPushButton::clicked, this, [this] { emit killswitch_requested(); });
  btn_self_test_ = action_button(SELF_TEST_IDLE_TEXT, "PrimaryBtn",
                                 "Reklam engelleme kurallarını ve şifreli DNS yanıt süresini test eder.");
  connect(btn_self_test_, &QPushButton::clicked, this, [this] { emit self_test_requested(); });
  // The array order is the order from left to right. The equal column stretches below share out
  // the width evenly, so a longer text on one button does not shift the others while there is
  // room.
  QPushButton* const in_row[] = {btn_toggle_text_, btn_wg_toggle_, btn_killswitch_, btn_self_test_};
  for (int c_idx = 0; c_idx < 4; ++c_idx) ctrl_grid->addWidget(in_row[c_idx], 0, c_idx);
  for (int c_idx = 0; c_idx < 4; ++c_idx) ctrl_grid->setColumnStretch(c_idx, 1);

  QFrame* pause_frame = build_pause_panel();
  info_col->addWidget(lbl_hero_status_);
  info_col->addWidget(lbl_hero_desc_);
  info_col->addLayout(ctrl_grid);
  info_col->addWidget(pause_frame);
  // The power button has a fixed size, so the stretch gives all the remaining width to the text
  // column.
  hero_layout->addLayout(info_col, 1);
  return hero_card_;
}

// Fills pause_buttons_ in the order of PAUSE_PRESET_MINUTES and sets btn_resume_now_. It appends
// without clearing, so a second call would leave the old buttons in the list.
QFrame* DashboardPage::build_pause_panel() {
  auto* pause_frame = new QFrame();
  pause_frame->setObjectName("SubPanel");
  auto* btn_row2 = new QHBoxLayout(pause_frame);
  btn_row2->setContentsMargins(12, 7, 12, 7);
  btn_row2->setSpacing(10);
  // While a pause runs the resume button joins the row, and at the window's
  // minimum width the caption then has about two thirds of a line: it breaks
  // after "Duraklat", and only there, so the mode's name stays whole below.
  auto* caption = new WrapWhenNarrowLabel(unbreakable("⏱ Geçici Duraklat") + QLatin1Char(' ') +
                                          unbreakable("(Banka / Resmi Site Modu):"));
  caption->setTextFormat(Qt::PlainText);
  caption->setStyleSheet("font-size: 12px; color: #FBBF24; font-weight: 700;");
  caption->setWordWrap(true);
  btn_row2->addWidget(caption);
  for (int mins : PAUSE_PRESET_MINUTES) {
    // The number is filled in by arg(), so a preset of 5 reads "⏸ 5 Dk". The 82 keeps short texts
    // from making smaller buttons than their neighbours.
    auto* b_p = new AtLeastButton(QString::fromUtf8("⏸ %1 Dk").arg(mins), 82);
    b_p->setObjectName("WarningBtn");
    b_p->setFixedHeight(30);
    b_p->setCursor(Qt::PointingHandCursor);
    // Each button keeps its own minutes, never the value the loop ends on.
    connect(b_p, &QPushButton::clicked, this, [this, m = mins] { emit pause_requested(m); });
    btn_row2->addWidget(b_p);
    pause_buttons_.push_back(b_p);
  }
  btn_resume_now_ = new AtLeastButton(QString::fromUtf8("▶ Hemen Devam Et"), 130);
  btn_resume_now_->setObjectName("PrimaryBtn");
  btn_resume_now_->setFixedHeight(30);
  btn_resume_now_->setCursor(Qt::PointingHandCursor);
  // Resuming uses the same signal as the presets with 0 minutes, so a receiver must treat 0 as the
  // end of a pause and not as a pause of no length.
  connect(btn_resume_now_, &QPushButton::clicked, this, [this] { emit pause_requested(0); });
  // Hidden until show_protection() gets a look with resume_visible set; a hidden widget takes no
  // room in the row.
  btn_resume_now_->setVisible(false);
  btn_row2->addWidget(btn_resume_now_);
  // The stretch takes up the spare width, so the caption and buttons stay together on the left
  // instead of spreading out.
  btn_row2->addStretch(1);
  return pause_frame;
}

// Makes the four cards with their start values; show_counters() later overwrites both labels of
// each. The grid has no parent widget yet, so the cards get theirs when the constructor adds it to
// the page's layout.
QGridLayout* DashboardPage::build_stat_cards(const DashboardStartValues& start) {
  auto* stats_grid = new QGridLayout();
  stats_grid->setHorizontalSpacing(14);
  stats_grid->setVerticalSpacing(14);
  // The pair is the value label first, then the sub label. Both have the same type, so the
  // compiler would not notice them swapped.
  std::tie(lbl_stat_blocked_, lbl_sub_blocked_) =
      create_stat_card(stats_grid, 0, 0, QString::fromUtf8("ENGELLENEN REKLAM"), "0",
                       QString::fromUtf8("Oran: %0 • Veri Tasarrufu"), "#F87171");
  // The start value goes through the same format_latency_ms() as counter_texts(), so the figure
  // keeps its form at the first refresh.
  std::tie(lbl_stat_latency_, lbl_sub_latency_) =
      create_stat_card(stats_grid, 0, 1, QString::fromUtf8("AKTİF DNS SÜRESİ"), qs(format_latency_ms(start.dns_latency_ms)),
                       "Cloudflare + Quad9 DNS", "#6CB4FF");
  // The start text is treated like the later ones in show_counters(), so the card breaks its lines
  // the same way from the beginning.
  std::tie(lbl_stat_traffic_, lbl_sub_traffic_) = create_stat_card(
      stats_grid, 0, 2, QString::fromUtf8("ANLIK AĞ TRAFİĞİ"),
      figures_kept_whole(QString::fromUtf8("↓ 0.0 KB/s • ↑ 0.0 KB/s")), "Oturum: 0.0 MB", "#34D399");
  std::tie(lbl_stat_rules_, lbl_sub_rules_) = create_stat_card(
      stats_grid, 0, 3, QString::fromUtf8("AKTİF FİLTRE KURALI"), qs(group_thousands(start.rules_count)),
      QString::fromUtf8("Arayüz MTU: %1 Byte").arg(start.mtu), "#A78BFA");
  for (int col = 0; col < 4; ++col) stats_grid->setColumnStretch(col, 1);
  return stats_grid;
}

// Only the value and sub labels are returned, as the title is not changed after this.
std::pair<QLabel*, QLabel*> DashboardPage::create_stat_card(QGridLayout* grid, int row, int col, const QString& title,
                                                            const QString& initial_val, const QString& sub_text,
                                                            const QString& accent_hex) {
  auto* card = new QFrame();
  card->setObjectName("Card");
  auto* cl = new QVBoxLayout(card);
  cl->setContentsMargins(16, 12, 16, 12);
  cl->setSpacing(4);
  QLabel* lbl_t = plain_label(title, "font-size: 11px; color: #B3B3B3; font-weight: 700; letter-spacing: 0.6px;");
  QLabel* lbl_v = plain_label(initial_val, "");
  // The accent is pasted into the style sheet as it is, so it must be a colour the sheet
  // understands, such as "#F87171".
  lbl_v->setStyleSheet("font-size: 18px; font-weight: 700; color: " + accent_hex + ";");
  QLabel* lbl_s = plain_label(sub_text, "font-size: 11px; color: #9A9A9A; font-weight: 700;");
  // At the window's minimum width the four cards cannot hold every text on
  // one line (a busy link's rates alone take a third of the row): the texts
  // wrap, so each card's least width is its widest figure, and the row fits.
  for (QLabel* l : {lbl_t, lbl_v, lbl_s}) l->setWordWrap(true);
  cl->addWidget(lbl_t);
  cl->addWidget(lbl_v);
  cl->addWidget(lbl_s);
  grid->addWidget(card, row, col);
  return {lbl_v, lbl_s};
}

// Builds the header row with its two navigation buttons and, below it, the table. The buttons only
// emit the index of the wanted page; the window does the switching.
QFrame* DashboardPage::build_recent_card() {
  auto* recent_card = new QFrame();
  recent_card->setObjectName("Card");
  auto* rl = new QVBoxLayout(recent_card);
  rl->setContentsMargins(18, 14, 18, 14);
  rl->setSpacing(12);

  auto* header_row = new QHBoxLayout();
  header_row->setSpacing(12);
  QLabel* lbl_rec = plain_label(QString::fromUtf8("Canlı DNS ve Aktif Ağ Bağlantıları"),
                                "font-size: 14px; font-weight: 700; color: #EAEAEA;");
  btn_app_scan_ = new QPushButton(QString::fromUtf8("Uygulama Denetçisi"));
  btn_app_scan_->setObjectName("SecondaryBtn");
  btn_app_scan_->setFixedHeight(34);
  btn_app_scan_->setMinimumWidth(165);
  btn_app_scan_->setCursor(Qt::PointingHandCursor);
  connect(btn_app_scan_, &QPushButton::clicked, this, [this] { emit page_requested(PageIndex::Scanner); });
  btn_all_logs_ = new QPushButton(QString::fromUtf8("Tüm Kayıtlar →"));
  btn_all_logs_->setObjectName("SecondaryBtn");
  btn_all_logs_->setFixedHeight(34);
  btn_all_logs_->setMinimumWidth(130);
  btn_all_logs_->setCursor(Qt::PointingHandCursor);
  connect(btn_all_logs_, &QPushButton::clicked, this, [this] { emit page_requested(PageIndex::Logs); });
  header_row->addWidget(lbl_rec);
  header_row->addStretch(1);
  header_row->addWidget(btn_app_scan_);
  header_row->addWidget(btn_all_logs_);
  rl->addLayout(header_row);

  // Five headers make the model's columnCount() five, which leaves the reason column out of this
  // table. RECENT_ROWS caps the rows, and the page owns the model as its parent.
  recent_model_ = new QueryLogModel({"Saat", "Durum", QString::fromUtf8("Alan Adı / Hedef Sunucu"), "Uygulama",
                                     "Protokol"},
                                    RECENT_ROWS, this);
  recent_table_ = new QTableView();
  recent_table_->setAlternatingRowColors(true);
  // The model must be set before the resize modes below, because the header has no sections to
  // address until it knows the columns. The view does not take ownership of the model.
  recent_table_->setModel(recent_model_);
  QHeaderView* hh = recent_table_->horizontalHeader();
  // One mode for each header above, in the same order: the domain column takes what the others
  // leave. Adding a column means extending this list and the loop's bound too.
  const QHeaderView::ResizeMode modes[] = {QHeaderView::ResizeToContents, QHeaderView::ResizeToContents,
                                           QHeaderView::Stretch, QHeaderView::ResizeToContents,
                                           QHeaderView::ResizeToContents};
  for (int c = 0; c < 5; ++c) hh->setSectionResizeMode(c, modes[c]);
  // The list leaves out DOMAIN, whose width comes from the stretch and not from its contents.
  fit_columns_as_rows_arrive(recent_table_, {QueryLogModel::TIME, QueryLogModel::STATUS, QueryLogModel::PROGRAM,
                                             QueryLogModel::PROTOCOL});
  recent_table_->verticalHeader()->setVisible(false);
  // Even when hidden, the vertical header decides the row height.
  recent_table_->verticalHeader()->setDefaultSectionSize(34);
  recent_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  recent_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  rl->addWidget(recent_table_);
  return recent_card;
}

// Applies only the fields that concern this page; the tray and sidebar fields of the same look are
// for other users.
void DashboardPage::show_protection(const ProtectionLook& look) {
  power_btn_->state_mode = qs(look.state_mode);
  set_object_name_if_changed(hero_card_, qs(look.hero_object_name));
  lbl_hero_status_->setText(qs(look.hero_status_text));
  set_style_sheet_if_changed(lbl_hero_status_, qs(look.hero_status_style));
  btn_toggle_text_->setText(qs(look.toggle_text));
  btn_resume_now_->setVisible(look.resume_visible);
}

void DashboardPage::show_description(const std::string& text) { lbl_hero_desc_->setText(qs(text)); }

// Text and object name come as a pair, so a button's words and its style class change together.
void DashboardPage::show_tunnel_buttons(const ButtonLook& wireguard, const ButtonLook& killswitch) {
  btn_wg_toggle_->setText(qs(wireguard.text));
  set_object_name_if_changed(btn_wg_toggle_, qs(wireguard.object_name));
  btn_killswitch_->setText(qs(killswitch.text));
  set_object_name_if_changed(btn_killswitch_, qs(killswitch.object_name));
}

// Takes the texts as they are, except for the traffic value; side_rules has no label on this page.
void DashboardPage::show_counters(const CounterTexts& t) {
  lbl_stat_blocked_->setText(qs(t.stat_blocked));
  lbl_sub_blocked_->setText(qs(t.sub_blocked));
  lbl_stat_latency_->setText(qs(t.stat_latency));
  lbl_sub_latency_->setText(qs(t.sub_latency));
  // The label then holds no-break spaces, so its text does not compare equal to t.stat_traffic.
  lbl_stat_traffic_->setText(figures_kept_whole(qs(t.stat_traffic)));
  lbl_sub_traffic_->setText(qs(t.sub_traffic));
  lbl_stat_rules_->setText(qs(t.stat_rules));
  lbl_sub_rules_->setText(qs(t.sub_rules));
}

// The model takes entries from the front, so the log must be newest first: of 20 entries the first
// 14 are shown. An empty log empties the table.
void DashboardPage::show_recent(const std::vector<TrafficLogEntry>& log) { recent_model_->apply(log); }

// The click itself does not disable the button, so the window has to call this with true at the
// start and with false on every way a test can end, failures included.
void DashboardPage::set_self_test_running(bool running) {
  btn_self_test_->setEnabled(!running);
  btn_self_test_->setText(QString::fromUtf8(running ? SELF_TEST_BUSY_TEXT : SELF_TEST_IDLE_TEXT));
}

}  // namespace q72
