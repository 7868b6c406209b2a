/*
 * Holds the launcher's built-in interface texts as one compile-time table, one row per lookup key,
 * with a column for each of en_US, zh_CN, zh_TW and ja_JP. builtinTranslations walks the rows once
 * and fills four per-language maps with the same key. Every language therefore has the same key
 * set whenever each row fills all four columns. Nothing is kept between calls; each call builds
 * and returns a fresh nested map from the constant rows.
 */
#include "translations.h"

#include <array>

namespace vdi {

namespace {

// All fields point to string literals of static lifetime. They stay raw UTF-8 bytes until
// builtinTranslations converts them.
struct Row
{
    // The key under which the text is stored in every language map. Two rows with the same key
    // would not produce two entries: QMap::insert replaces, so the later row would win in all four
    // languages.
    const char* key;
    // Stored under "en_US".
    const char* en;
    // Stored under "zh_CN".
    const char* zhCN;
    // Stored under "zh_TW".
    const char* zhTW;
    // Stored under "ja_JP".
    const char* ja;
};

// One row per key keeps the four languages side by side, so a missing translation shows at a glance.
constexpr std::array rows{
    Row{"title", "VDI Login", "VDI 登录", "VDI 登入", "VDI ログイン"},
    Row{"server", "Server", "服务器", "伺服器", "サーバー"},
    Row{"username", "Username", "用户名", "使用者名稱", "ユーザー名"},
    Row{"password", "Password", "密码", "密碼", "パスワード"},
    Row{"remember_password", "Remember Password", "记住密码", "記住密碼", "パスワードを保存"},
    Row{"auto_login", "Auto Login", "自动登录", "自動登入", "自動ログイン"},
    Row{"login", "Login", "登录", "登入", "ログイン"},
    Row{"logging_in", "Logging in...", "正在登录...", "正在登入...", "ログイン中..."},
    Row{"network_error", "Network error, please check server address", "网络错误，请检查服务器地址",
        "網路錯誤，請檢查伺服器位址", "ネットワークエラーです。サーバーアドレスを確認してください"},
    Row{"alert_title", "Alert", "提示", "提示", "警告"},
    Row{"enter_server_address", "Please enter server address", "请输入服务器地址", "請輸入伺服器位址",
        "サーバーアドレスを入力してください"},
    Row{"enter_username", "Please enter username", "请输入用户名", "請輸入使用者名稱", "ユーザー名を入力してください"},
    Row{"enter_password", "Please enter password", "请输入密码", "請輸入密碼", "パスワードを入力してください"},
    Row{"success", "Success", "成功", "成功", "成功"},
    Row{"login_success", "Login successful!", "登录成功！", "登入成功！", "ログインに成功しました！"},
    Row{"login_failed", "Login failed", "登录失败", "登入失敗", "ログインに失敗しました"},
    Row{"server_unreachable", "Server unreachable", "无法连接服务器", "無法連線伺服器", "サーバーに接続できません"},
    Row{"invalid_server_format",
        "Invalid server address format. Please enter domain or IP (e.g., vdi.example.com or 192.168.1.100)",
        "服务器地址格式无效，请输入域名或IP（例如：vdi.example.com 或 192.168.1.100）",
        "伺服器位址格式無效，請輸入網域或IP（例如：vdi.example.com 或 192.168.1.100）",
        "サーバーアドレスの形式が正しくありません。ドメインまたはIPを入力してください（例：vdi.example.com または "
        "192.168.1.100）"},
    Row{"invalid_username_password", "Invalid username or password", "用户名或密码错误", "使用者名稱或密碼錯誤",
        "ユーザー名またはパスワードが正しくありません"},
    Row{"account_locked", "Account locked, please try again after 30 minutes", "账户已锁定，请30分钟后再试",
        "帳戶已鎖定，請30分鐘後再試", "アカウントがロックされています。30分後に再度お試しください"},
    Row{"token_expired", "Token expired, please login again", "Token已过期，请重新登录", "Token已過期，請重新登入",
        "トークンの有効期限が切れました。再度ログインしてください"},
    Row{"vm_list_title", "Virtual Machine List", "虚拟机列表", "虛擬機列表", "仮想マシン一覧"},
    Row{"back", "Back", "返回", "返回", "戻る"},
    Row{"refresh", "Refresh", "刷新", "重新整理", "更新"},
    Row{"server_error", "Server error", "服务器错误", "伺服器錯誤", "サーバーエラー"},
    Row{"start", "Start", "开机", "開機", "起動"},
    Row{"stop", "Shutdown", "关机", "關機", "停止"},
    Row{"restart", "Restart", "重启", "重新啟動", "再起動"},
    Row{"restore", "Restore", "还原", "還原", "復元"},
    Row{"connect", "Connect", "连接", "連線", "接続"},
    Row{"start_vm", "Start virtual machine", "启动虚拟机", "啟動虛擬機", "仮想マシンを起動"},
    Row{"stop_vm", "Stop virtual machine", "关闭虚拟机", "關閉虛擬機", "仮想マシンを停止"},
    Row{"restart_vm", "Restart virtual machine", "重启虚拟机", "重新啟動虛擬機", "仮想マシンを再起動"},
    Row{"restore_vm", "Restore virtual machine", "还原虚拟机", "還原虛擬機", "仮想マシンを復元"},
    Row{"connect_vm", "Connect", "连接", "連線", "接続"},
    Row{"connect_failed", "Connection failed", "连接失败", "連線失敗", "接続に失敗しました"},
    Row{"connect_success", "Connection successful", "连接成功", "連線成功", "接続に成功しました"},
    Row{"disconnect", "Disconnect", "断开连接", "中斷連線", "切断"},
    Row{"status_running", "Running", "运行中", "執行中", "実行中"},
    Row{"status_stopped", "Stopped", "已关机", "已關機", "停止中"},
    Row{"status_paused", "Paused", "已暂停", "已暫停", "一時停止中"},
    Row{"status_unknown", "Unknown", "未知", "未知", "不明"},
    Row{"change_password", "Change Password", "修改密码", "變更密碼", "パスワード変更"},
    Row{"enter_new_password", "Please enter new password:", "请输入新密码：", "請輸入新密碼：",
        "新しいパスワードを入力してください："},
    Row{"enter_new_password_again", "Please enter new password again:", "请再次输入新密码：", "請再次輸入新密碼：",
        "新しいパスワードをもう一度入力してください："},
    Row{"confirm", "Confirm", "确认", "確認", "確認"},
    Row{"cancel", "Cancel", "取消", "取消", "キャンセル"},
    Row{"password_cannot_be_empty", "Password cannot be empty", "密码不能为空", "密碼不能為空",
        "パスワードを入力してください"},
    Row{"passwords_do_not_match", "Passwords do not match", "两次输入的密码不一致", "兩次輸入的密碼不一致",
        "パスワードが一致しません"},
    Row{"change_password_success", "Password changed successfully", "密码修改成功", "密碼變更成功",
        "パスワードを変更しました"},
    Row{"change_password_failed", "Failed to change password", "密码修改失败", "密碼變更失敗",
        "パスワードの変更に失敗しました"},
    Row{"please_login_first", "Please login first", "请先登录", "請先登入", "先にログインしてください"},
    Row{"network_error_try_again", "Network error, please try again later", "网络错误，请稍后再试",
        "網路錯誤，請稍後再試", "ネットワークエラーです。しばらくしてから再度お試しください"},
    Row{"server_response_error", "Server response format error", "服务器响应格式错误", "伺服器回應格式錯誤",
        "サーバーの応答形式が正しくありません"},
    // Shown when no secret store is reachable: the password is then not remembered at all.
    Row{"password_not_remembered", "No secure password store available: the password was not remembered",
        "没有可用的安全密码存储：密码未被记住", "沒有可用的安全密碼儲存：密碼未被記住",
        "安全なパスワード保存先がないため、パスワードは保存されませんでした"},
};

} // namespace

// The outer map is keyed by language code and the inner maps by row key. For example, the row
// "login" yields table["en_US"]["login"] == "Login". The whole table is rebuilt on every call.
QMap<QString, QMap<QString, QString>> builtinTranslations()
{
    QMap<QString, QMap<QString, QString>> table;
    // Rows are read in array order, but QMap keeps its keys sorted, so the resulting order is
    // alphabetical whatever the table's order.
    for (const Row& row : rows) {
        // fromUtf8 is needed because the literals hold non-ASCII characters, and they decode
        // correctly only when the source is saved as UTF-8.
        const QString key = QString::fromUtf8(row.key);
        // operator[] creates each language's inner map when the first row is processed.
        table[QStringLiteral("en_US")].insert(key, QString::fromUtf8(row.en));
        table[QStringLiteral("zh_CN")].insert(key, QString::fromUtf8(row.zhCN));
        table[QStringLiteral("zh_TW")].insert(key, QString::fromUtf8(row.zhTW));
        table[QStringLiteral("ja_JP")].insert(key, QString::fromUtf8(row.ja));
    }
    return table;
}

} // namespace vdi
