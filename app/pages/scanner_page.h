#pragma once
// The application inspector: the programs that hold network connections, one
// row each, with a detail card of the selected program's remote endpoints
// and three actions (its log entries, one of its addresses onto the split
// tunnel list, ending it). The card always shows the record the actions use.
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "engine/service/engine_api.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTableView;

namespace q72 {

class ScanTableModel;
class ScanTableSort;


class ScannerPage : public QWidget {
  Q_OBJECT

 public:
  explicit ScannerPage(EngineApi& engine, QWidget* parent = nullptr);

  // Scans and rewrites the table. The program selected before stays selected
  // (by name) wherever the scan or the sort put it; with none, or when it is
  // gone, the first row is. Does nothing while a manual rescan runs, which
  // refills the table itself.
  void refresh_scanner_table();
  // Rewrites the table from these rows, as a scan would.
  void show_apps(std::vector<ScannedApp> apps);
  bool scan_in_progress() const { return scanning_; }
  // The rows of the last refill, in the scan's order.
  const std::vector<ScannedApp>& scanned_apps() const;

  // The record of the table's current row.
  std::optional<ScannedApp> get_selected_scanner_app() const;
  // The record the detail card shows, which every action acts on.
  const std::optional<ScannedApp>& card_app() const { return card_app_; }

  void on_scanner_row_selected();
  void on_manual_scan_clicked();
  void filter_logs_by_selected_app();
  void add_selected_endpoint_to_split();
  void kill_selected_app();

  QLabel* lbl_scanner_status() const { return lbl_scanner_status_; }
  QPushButton* btn_scan_now() const { return btn_scan_now_; }
  QTableView* scanner_table() const { return scanner_table_; }
  QLabel* lbl_selected_app_title() const { return lbl_selected_app_title_; }
  QListWidget* list_app_endpoints() const { return list_app_endpoints_; }
  QPushButton* btn_app_filter_logs() const { return btn_app_filter_logs_; }
  QPushButton* btn_app_split_ip() const { return btn_app_split_ip_; }
  QPushButton* btn_app_kill() const { return btn_app_kill_; }

 signals:
  // The logs page is to show this program's entries.
  void program_logs_requested(const QString& name);
  // An address went onto the split-tunnel list (saved).
  void split_list_changed();

 private:
  void fill_table(std::vector<ScannedApp> apps);
  void draw_card(const std::optional<ScannedApp>& app);
  // Narrows the two columns the user may size, down to what their headers
  // need, so the stretching column keeps room for its whole header: there is
  // no horizontal scroll bar to reach what would be pushed off the right.
  void fit_columns();
  bool eventFilter(QObject* watched, QEvent* event) override;

  EngineApi& engine_;
  ScanTableModel* scan_model_ = nullptr;
  ScanTableSort* scan_sort_ = nullptr;
  std::optional<ScannedApp> card_app_;
  bool scanning_ = false;
  bool filling_ = false;
  // What fit_columns took from columns 0 and 1, given back when room returns
  // (a width the user chose by hand is never widened).
  int narrowed_by_[2] = {0, 0};

  QLabel* lbl_scanner_status_ = nullptr;
  QPushButton* btn_scan_now_ = nullptr;
  QTableView* scanner_table_ = nullptr;
  QLabel* lbl_selected_app_title_ = nullptr;
  QListWidget* list_app_endpoints_ = nullptr;
  QPushButton* btn_app_filter_logs_ = nullptr;
  QPushButton* btn_app_split_ip_ = nullptr;
  QPushButton* btn_app_kill_ = nullptr;
};

}  // namespace q72
