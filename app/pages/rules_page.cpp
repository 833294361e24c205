/*
 * Builds the rules page and carries out its list edits. An add goes from the input through
 * normalizing and validation to the engine, and a removal takes the text of the current row as its
 * key. Once the engine accepts an edit, the page redraws from the engine's lists instead of
 * patching its widgets, so the view follows what is stored. Allow and block edits then emit a
 * signal for the window, while split-tunnel edits end with the redraw.
 */
#include "app/pages/rules_page.h"

#include <algorithm>
#include <vector>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/pages/list_entry_check.h"
#include "app/widgets/message_box.h"
#include "app/widgets/slot_guard.h"
#include "common/text_util.h"

namespace q72 {
namespace {

constexpr const char* UPDATE_BUTTON_TEXT = "⟳ Filtre Listelerini Güncelle";
constexpr const char* UPDATE_RUNNING_TEXT = "⏳ İndiriliyor...";

QString qs(const std::string& s) { return QString::fromStdString(s); }

const QString WHITE_TITLE = QString::fromUtf8("Beyaz Liste");
const QString BLACK_TITLE = QString::fromUtf8("Kara Liste");
const QString SPLIT_TITLE = QString::fromUtf8("Split Tunnel");

// The texts that set one card apart from the others. Every field is a plain C string filled by
// position, so two swapped values still compile and only show up on screen or in a widget name.
struct CardSpec {
  const char* title;
  const char* title_style;
  const char* placeholder;
  const char* add_style_class;
  const char* remove_text;
  const char* input_name;
  const char* list_name;
};

// Non-owning pointers to the parts of one card. The frame becomes the Qt parent of the other
// widgets through its layout, so they are deleted with it.
struct Card {
  QFrame* frame;
  QLineEdit* input;
  QPushButton* add;
  QListWidget* list;
  QPushButton* remove;
};

// Builds an unwired card whose frame has no parent yet; the caller must put the frame into a
// layout and connect the buttons.
Card make_card(const CardSpec& spec) {
  Card card{};
  card.frame = new QFrame();
  card.frame->setObjectName("Card");
  auto* layout = new QVBoxLayout(card.frame);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(10);
  auto* title = new QLabel(QString::fromUtf8(spec.title));
  title->setStyleSheet(spec.title_style);
  layout->addWidget(title);
  auto* in_row = new QHBoxLayout();
  in_row->setSpacing(8);
  card.input = new QLineEdit();
  card.input->setObjectName(spec.input_name);
  card.input->setFixedHeight(36);
  card.input->setPlaceholderText(QString::fromUtf8(spec.placeholder));
  card.add = new QPushButton(QString::fromUtf8("Ekle"));
  // This object name is shared: the update button and two of the add buttons are all "PrimaryBtn".
  // Looking a button up by this name therefore does not single one out, unlike the input and list
  // names.
  card.add->setObjectName(spec.add_style_class);
  card.add->setFixedHeight(36);
  in_row->addWidget(card.input, 1);
  in_row->addWidget(card.add);
  layout->addLayout(in_row);
  card.list = new QListWidget();
  card.list->setObjectName(spec.list_name);
  layout->addWidget(card.list, 1);
  card.remove = new QPushButton(QString::fromUtf8(spec.remove_text));
  card.remove->setObjectName("SecondaryBtn");
  card.remove->setFixedHeight(36);
  layout->addWidget(card.remove);
  return card;
}

// Takes the entries by value, so sorting leaves the caller's vector alone. Clearing deletes the
// old items, which drops the current row and invalidates any item pointer held from before the
// call.
void fill_list(QListWidget* widget, std::vector<std::string> entries, bool ascending) {
  // Byte order of UTF-8 is code point order: no locale, no case folding.
  if (ascending) std::sort(entries.begin(), entries.end());
  widget->clear();
  for (const std::string& e : entries) widget->addItem(new QListWidgetItem(qs(e)));
}

}  // namespace

// Engine and widgets come together in a fixed order: the summary label reads the engine at once,
// and the closing reload writes to the label and all three lists, so those pointers must be set
// before it.
RulesPage::RulesPage(EngineApi& engine, QWidget* parent) : QWidget(parent), engine_(engine) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(16);

  auto* db_card = new QFrame();
  db_card->setObjectName("Card");
  auto* dbl = new QHBoxLayout(db_card);
  dbl->setContentsMargins(18, 14, 18, 14);
  dbl->setSpacing(16);
  auto* info_v = new QVBoxLayout();
  info_v->setSpacing(4);
  lbl_rules_summary_ = new QLabel(summary_text());
  lbl_rules_summary_->setObjectName("lbl_rules_summary");
  lbl_rules_summary_->setStyleSheet("font-size: 15px; font-weight: 700; color: #34D399;");
  auto* lbl_db_desc = new QLabel(QString::fromUtf8(
      "AdGuard DNS Filter ve Quorbenfeld hosts listeleri dinamik indirilir. Güvenilir alan adları beyaz listede "
      "tutulur."));
  lbl_db_desc->setWordWrap(true);
  lbl_db_desc->setStyleSheet("font-size: 12px; color: #B3B3B3; font-weight: 700;");
  info_v->addWidget(lbl_rules_summary_);
  info_v->addWidget(lbl_db_desc);
  dbl->addLayout(info_v, 1);
  btn_update_online_ = new QPushButton(QString::fromUtf8(UPDATE_BUTTON_TEXT));
  btn_update_online_->setObjectName("PrimaryBtn");
  btn_update_online_->setFixedHeight(38);
  btn_update_online_->setMinimumWidth(210);
  // The click only passes the request on. The button's disabled state and text change when
  // set_update_running is called.
  connect(btn_update_online_, &QPushButton::clicked, this, [this] { emit online_update_requested(); });
  dbl->addWidget(btn_update_online_);
  layout->addWidget(db_card);

  auto* lists_row = new QHBoxLayout();
  lists_row->setSpacing(14);
  const Card white = make_card({"✔ Güvenilir Alan Adları (Whitelist)",
                                "font-size: 14px; font-weight: 700; color: #34D399;", "ör. ziraatbank.com.tr",
                                "PrimaryBtn", "Seçili Alan Adını Kaldır", "txt_white_domain", "list_white"});
  const Card split = make_card({"Split Tunnel (IP / Alt Ağ İstisnası)",
                                "font-size: 14px; font-weight: 700; color: #6CB4FF;", "ör. 192.168.1.0/24",
                                "PrimaryBtn", "Seçili IP İstisnasını Kaldır", "txt_split_ip", "list_split"});
  const Card black = make_card({"✖ Özel Kara Liste (Engellenenler)",
                                "font-size: 14px; font-weight: 700; color: #F87171;", "ör. ads.doubleclick.net",
                                "DangerBtn", "Seçili Kuralı Kaldır", "txt_black_domain", "list_black"});
  // Only inputs and lists are kept as members, since the handlers read them later. The add and
  // remove buttons are needed just for the wiring below.
  txt_white_domain_ = white.input;
  list_white_ = white.list;
  txt_split_ip_ = split.input;
  list_split_ = split.list;
  txt_black_domain_ = black.input;
  list_black_ = black.list;

  // The label and the member pointer are captured by value because the click handler outlives this
  // call. Only the label's address is kept, so it must be a string that lives as long as the page,
  // such as a literal.
  const auto wire = [this](QPushButton* btn, const char* what, void (RulesPage::*handler)()) {
    connect(btn, &QPushButton::clicked, this, [this, what, handler] { run_guarded(what, [&] { (this->*handler)(); }); });
  };
  wire(white.add, "whitelist add", &RulesPage::add_to_whitelist);
  wire(white.remove, "whitelist remove", &RulesPage::remove_from_whitelist);
  wire(split.add, "split tunnel add", &RulesPage::add_to_split_tunnel);
  wire(split.remove, "split tunnel remove", &RulesPage::remove_from_split_tunnel);
  wire(black.add, "blacklist add", &RulesPage::add_to_blacklist);
  wire(black.remove, "blacklist remove", &RulesPage::remove_from_blacklist);

  // Equal stretch shares the row's width evenly among the three cards, and the order here is their
  // order on screen.
  for (const Card* card : {&white, &split, &black}) lists_row->addWidget(card->frame, 1);
  layout->addLayout(lists_row, 1);

  reload_rule_lists();
}

QString RulesPage::summary_text() const {
  return QString::fromUtf8("★ AdGuard DNS + Quorbenfeld Veritabanı: ") +
         qs(group_thousands(engine_.status().rules_count)) + QString::fromUtf8(" Aktif Kural");
}

// Both states come from one flag, so every start with true needs a matching false, on failure too,
// or the button stays disabled.
void RulesPage::set_update_running(bool running) {
  btn_update_online_->setEnabled(!running);
  btn_update_online_->setText(QString::fromUtf8(running ? UPDATE_RUNNING_TEXT : UPDATE_BUTTON_TEXT));
}

// All three lists are drawn from one copy, so they belong to the same moment. No signal is emitted
// here, which lets the window call this in answer to a change without starting a loop.
void RulesPage::reload_rule_lists() {
  // A missing list shows empty, whatever its default.
  const UserLists lists = engine_.user_lists();
  fill_list(list_black_, lists.block, true);
  fill_list(list_white_, lists.allow, true);
  fill_list(list_split_, lists.split_tunnel, false);
  lbl_rules_summary_->setText(summary_text());
}

// Allow and block share add_name and remove_name and differ only in widget, list and box title.
// The split tunnel has its own handlers because its entries are addresses with other checks.
void RulesPage::add_to_whitelist() { add_name(txt_white_domain_, UserList::Allow, WHITE_TITLE); }
void RulesPage::add_to_blacklist() { add_name(txt_black_domain_, UserList::Block, BLACK_TITLE); }
void RulesPage::remove_from_whitelist() { remove_name(list_white_, UserList::Allow); }
void RulesPage::remove_from_blacklist() { remove_name(list_black_, UserList::Block); }

// The input is cleared only after the engine has accepted the name, so a refused one stays there
// to be corrected. Input that normalizes to nothing is ignored without a message.
void RulesPage::add_name(QLineEdit* input, UserList list, const QString& box_title) {
  const std::string typed = normalize_list_name(input->text().toStdString());
  if (typed.empty()) return;
  // A name in Turkish letters is stored as DNS carries it ("xn--…"): that is
  // what the system's queries ask for.
  const ListNameCheck checked = check_list_name(typed);
  // An empty name is how the check reports a refusal; the reason to show is then in the refusal
  // text.
  if (checked.name.empty()) {
    show_warning(this, box_title, qs(checked.refusal));
    return;
  }
  // The checked form is stored, not the typed one. If the engine returns false, nothing is redrawn
  // or signalled.
  if (!engine_.add_to_list(list, checked.name)) return;
  input->clear();
  reload_rule_lists();
  emit filter_lists_changed();
}

// The row's text is the key for the removal, so fill_list must show entries exactly as stored; a
// decorated row would no longer match. Without a current row nothing happens.
void RulesPage::remove_name(QListWidget* view, UserList list) {
  const QListWidgetItem* item = view->currentItem();
  if (!item) return;
  if (!engine_.remove_from_list(list, item->text().toStdString())) return;
  // The reload deletes the row behind item, so item must not be used from here on.
  reload_rule_lists();
  emit filter_lists_changed();
}

// Unlike add_name, an empty entry gets a message here. Validation runs on the normalized text,
// which is also what is stored and quoted in the warning.
void RulesPage::add_to_split_tunnel() {
  const std::string entry = normalize_split_entry(txt_split_ip_->text().toStdString());
  if (entry.empty()) {
    show_warning(this, SPLIT_TITLE, QString::fromUtf8("Lütfen bir IP adresi veya alt ağ girin (ör. 192.168.1.0/24)."));
    return;
  }
  // The tunnel and the kill switch hand the whole list to the helper, which
  // refuses every later action for one entry it cannot read.
  if (!is_valid_split_entry(entry)) {
    show_warning(this, SPLIT_TITLE,
                 "'" + qs(entry) +
                     QString::fromUtf8("' geçerli bir IP adresi veya CIDR alt ağı değil (ör. 192.168.1.0/24). "
                                       "Liste değiştirilmedi."));
    return;
  }
  // The engine records the addition in the command log.
  if (!engine_.add_to_list(UserList::SplitTunnel, entry)) return;
  txt_split_ip_->clear();
  // No filter_lists_changed follows, since that signal stands for the allow and block lists only.
  reload_rule_lists();
}

// Works like remove_name but without the signal, and the same rule holds: the row's text must
// equal the stored entry.
void RulesPage::remove_from_split_tunnel() {
  const QListWidgetItem* item = list_split_->currentItem();
  if (!item) return;
  if (!engine_.remove_from_list(UserList::SplitTunnel, item->text().toStdString())) return;
  reload_rule_lists();
}

}  // namespace q72
