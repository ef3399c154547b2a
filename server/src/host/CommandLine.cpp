#include "host/CommandLine.h"

#include "http/AccessLog.h"

#include <QDir>
#include <QStandardPaths>

#include <cstdio>
#include <map>

namespace {

const char kUsage[] =
    "用法 / usage:\n"
    "  folioway-server [--port 8080] [--bind 127.0.0.1] [--data DIR] [--demo] [--threads N] [限制 / limits]\n"
    "  folioway-server [--data DIR] import FOLDER --category 分类名称 [--replace]\n"
    "  folioway-server [--data DIR] approve ID | reject ID | pending | delete-book ID\n"
    "  folioway-server [--data DIR] users | reset-password NAME | disable-user NAME\n"
    "  folioway-server migrate --from sqlite:PATH --to postgresql://USER:PASS@HOST:PORT/DB\n"
    "  folioway-server [--data DIR] backup DEST\n"
    "\n"
    "  import --replace  同名同作者的书换成新文件，书号和链接不变，日期更新 / a file whose\n"
    "                  title and author name a book already there replaces its file (same id, new date)\n"
    "  pending         待审核的上传 / uploads awaiting review\n"
    "  approve/reject  审核通过或拒绝 / publish or refuse an upload\n"
    "  delete-book ID  删除书籍及其文件 / remove a book and its files\n"
    "  users           用户及其上传数 / users with their upload counts\n"
    "  reset-password  生成新密码并结束其登录 / new random password, ends its logins\n"
    "  disable-user    停用账号（不能登录和上传）/ the account can no longer log in or upload\n"
    "  migrate         把单机书库复制到 PostgreSQL / copy a single-machine catalogue into PostgreSQL\n"
    "  backup DEST     服务运行时把书库、书籍和设置备份到新文件夹 DEST / copy the catalogue, the books\n"
    "                  and the settings into the new folder DEST, also while serving\n"
    "\n"
    "  --port N      监听端口，0 表示自动选择 / port to listen on, 0 picks a free one (default 8080)\n"
    "  --bind ADDR   监听地址 / address to bind (default 127.0.0.1)\n"
    "  --data DIR    数据文件夹 / data folder (default: the user's data location)\n"
    "  --database postgresql://USER:PASS@HOST:PORT/DB | postgresql:///DB?host=/run/postgresql\n"
    "                共享数据库，多台服务器可同时使用 / a database several servers share\n"
    "                (default: SQLite in the data folder)\n"
    "  --books DIR   书籍文件夹，多台服务器共享 / book folder the servers share (default: DATA/books)\n"
    "  --trusted-proxy ADDR  来自此地址的请求按 X-Forwarded-For 识别客户 / requests from this\n"
    "                proxy are taken to come from the last X-Forwarded-For address\n"
    "  --demo        书库为空时生成演示书籍 / seed demo books when the catalogue is empty\n"
    "  --threads N   工作线程数 / worker threads (default 4)\n"
    "  --public-url URL  推广地址使用的网址 / address for promotion links (default: the listening address)\n"
    "  --log FILE    访问日志写入文件 / access log to FILE (default: standard error)\n"
    "  --no-log      不写访问日志 / no access log\n"
    "  --tls-cert FILE --tls-key FILE\n"
    "                用此证书（PEM）和私钥以 HTTPS 服务 / serve HTTPS with this certificate (PEM) and key\n"
    "  --version     显示版本 / print the version\n"
    "\n"
    "限制 / limits:\n"
    "  --max-upload-mb N      单次上传上限 / largest upload (default 64)\n"
    "  --pending-uploads N    每个用户待审核的上传数 / uploads awaiting review per user (default 10)\n"
    "  --pending-mb N         每个用户待审核的总大小 / their total size per user (default 256)\n"
    "  --uploads-per-hour N   每个用户每小时上传数 / uploads per user and hour (default 20)\n"
    "  --disk-floor-mb N      剩余空间低于此值时拒绝上传 / refuse uploads below this free space (default 1024)\n"
    "  --login-tries N        同一地址对一个账号登录失败N次后锁定（一个地址共3N次，一个账号共10N次）/ failed\n"
    "                         logins of an account from one address before they are locked; 3N for an\n"
    "                         address, 10N for the account from anywhere (default 10)\n"
    "  --lock-minutes N       锁定时长 / how long a lock lasts (default 15)\n"
    "  --per-address N        每个地址的连接数 / connections per client address (default 32)\n"
    "  --head-timeout S       请求头须在S秒内收完 / seconds to receive a request head (default 10)\n"
    "  --body-timeout S       请求体须在S秒内收完，每收到 --body-rate 字节多一秒 / seconds to receive a request\n"
    "                         body, one more for every --body-rate bytes received (default 20)\n"
    "  --body-rate B          请求体的最低速度（字节/秒）/ slowest body accepted, bytes a second (default 500)\n"
    "  --connections N        同时连接数上限 / connections at once (default 4000)\n"
    "  --hash-queue N         等待校验密码的请求数，超出时答复服务器正忙 / password checks waiting at most;\n"
    "                         more are answered busy (default 16)\n"
    "  --signups-per-hour N   每个地址每小时注册数 / sign-ups per address and hour (default 5)\n"
    "  --sync-quota N         每个用户同步数据的上限（MB）/ megabytes of synchronised reading per user (default 50)\n"
    "  --epub-cache N         书籍EPUB缓存的上限（MB）/ megabytes of the books' EPUBs kept (default 1024)\n"
    "  --private-quota N      每个用户私人副本的上限（MB）/ megabytes of private copies per user (default 1024)\n";

} // namespace

namespace Console {

int fail(const QString &message, int code)
{
    std::fprintf(stderr, "folioway-server: %s\n", message.toLocal8Bit().constData());
    return code;
}

int usageError(const QString &message)
{
    std::fprintf(stderr, "folioway-server: %s\n\n%s", message.toLocal8Bit().constData(), kUsage);
    return 2;
}

void printLine(const QString &line)
{
    // Titles and names come from clients: nothing in them reaches the terminal raw.
    std::printf("%s\n", AccessLog::visible(line, true).toLocal8Bit().constData());
}

} // namespace Console

std::optional<int> CommandLine::parse(const QStringList &args)
{
    struct Limit
    {
        qint64 *value;
        qint64 minimum;
    };
    const std::map<QString, Limit> limits = {
        {QStringLiteral("--max-upload-mb"), {&m_maxUploadMb, 1}},
        {QStringLiteral("--pending-uploads"), {&m_pendingUploads, 1}},
        {QStringLiteral("--pending-mb"), {&m_pendingMb, 1}},
        {QStringLiteral("--uploads-per-hour"), {&m_perHour, 1}},
        {QStringLiteral("--disk-floor-mb"), {&m_diskFloorMb, 0}},
        {QStringLiteral("--login-tries"), {&m_loginTries, 1}},
        {QStringLiteral("--lock-minutes"), {&m_lockMinutes, 1}},
        {QStringLiteral("--per-address"), {&m_perAddress, 1}},
        {QStringLiteral("--head-timeout"), {&m_headTimeout, 1}},
        {QStringLiteral("--body-timeout"), {&m_bodyTimeout, 1}},
        {QStringLiteral("--body-rate"), {&m_bodyRate, 1}},
        {QStringLiteral("--connections"), {&m_connections, 1}},
        {QStringLiteral("--hash-queue"), {&m_hashQueue, 0}},
        {QStringLiteral("--signups-per-hour"), {&m_signups, 1}},
        {QStringLiteral("--sync-quota"), {&m_syncQuotaMb, 1}},
        {QStringLiteral("--epub-cache"), {&m_epubCacheMb, 0}},
        {QStringLiteral("--private-quota"), {&m_privateQuotaMb, 0}},
    };

    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        auto next = [&](QString *into) {
            if (i + 1 >= args.size())
                return false;
            *into = args[++i];
            return true;
        };
        QString value;
        if (a == u"-h" || a == u"--help") {
            std::printf("%s", kUsage);
            return 0;
        } else if (a == u"--version") {
            std::printf("folioway-server %s\n", FOLIOWAY_VERSION);
            return 0;
        } else if (a == u"--demo") {
            demo = true;
        } else if (a == u"--data") {
            if (!next(&dataDir) || dataDir.isEmpty())
                return Console::usageError(QStringLiteral("--data 需要一个文件夹 / --data needs a folder"));
        } else if (a == u"--bind") {
            if (!next(&bind) || bind.isEmpty())
                return Console::usageError(QStringLiteral("--bind 需要一个地址 / --bind needs an address"));
        } else if (a == u"--category") {
            if (!next(&category))
                return Console::usageError(QStringLiteral("--category 需要分类名称 / --category needs a name"));
        } else if (a == u"--public-url") {
            if (!next(&publicUrl) || !publicUrl.startsWith(u"http"))
                return Console::usageError(
                    QStringLiteral("--public-url 需要一个网址 / --public-url needs an http address"));
        } else if (a == u"--log") {
            if (!next(&logFile) || logFile.isEmpty())
                return Console::usageError(QStringLiteral("--log 需要一个文件 / --log needs a file"));
        } else if (a == u"--database" || a == u"--from" || a == u"--to") {
            QString *into = a == u"--database" ? &database : a == u"--from" ? &migrateFrom : &migrateTo;
            if (!next(into) || into->isEmpty())
                return Console::usageError(QStringLiteral("%1 需要数据库地址 / %1 needs a database address").arg(a));
        } else if (a == u"--books") {
            if (!next(&booksDir) || booksDir.isEmpty())
                return Console::usageError(QStringLiteral("--books 需要一个文件夹 / --books needs a folder"));
        } else if (a == u"--trusted-proxy") {
            if (!next(&value) || value.isEmpty())
                return Console::usageError(
                    QStringLiteral("--trusted-proxy 需要一个地址 / --trusted-proxy needs an address"));
            trustedProxies << value;
        } else if (a == u"--tls-cert" || a == u"--tls-key") {
            QString *into = a == u"--tls-cert" ? &tlsCert : &tlsKey;
            if (!next(into) || into->isEmpty())
                return Console::usageError(QStringLiteral("%1 需要一个文件 / %1 needs a file").arg(a));
        } else if (a == u"--replace") {
            replace = true;
        } else if (a == u"--no-log") {
            noLog = true;
        } else if (auto limit = limits.find(a); limit != limits.end()) {
            bool ok = false;
            const qint64 n = next(&value) ? value.toLongLong(&ok) : -1;
            if (!ok || n < limit->second.minimum || n > 1000000)
                return Console::usageError(QStringLiteral("无效的数值 / invalid value for %1: %2").arg(a, value));
            *limit->second.value = n;
        } else if (a == u"--port" || a == u"--threads") {
            bool ok = false;
            const int n = next(&value) ? value.toInt(&ok) : -1;
            if (a == u"--port") {
                if (!ok || n < 0 || n > 65535)
                    return Console::usageError(QStringLiteral("无效的端口 / invalid port: %1").arg(value));
                port = n;
            } else {
                if (!ok || n < 1 || n > 64)
                    return Console::usageError(QStringLiteral("无效的线程数 / invalid thread count: %1").arg(value));
                threads = n;
            }
        } else if (a.startsWith(u'-')) {
            return Console::usageError(QStringLiteral("未知选项 / unknown option: %1").arg(a));
        } else {
            command.append(a);
        }
    }

    if (dataDir.isEmpty())
        dataDir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                      .filePath(QStringLiteral("folioway-server"));
    dataDir = QDir(dataDir).absolutePath();

    const QString verb = command.value(0);
    const QStringList oneArgument = {QStringLiteral("import"),         QStringLiteral("approve"),
                                     QStringLiteral("reject"),         QStringLiteral("delete-book"),
                                     QStringLiteral("reset-password"), QStringLiteral("disable-user"),
                                     QStringLiteral("backup")};
    const QStringList noArgument = {QStringLiteral("pending"), QStringLiteral("users"), QStringLiteral("migrate")};
    if (!serving() && !oneArgument.contains(verb) && !noArgument.contains(verb))
        return Console::usageError(QStringLiteral("未知命令 / unknown command: %1").arg(verb));
    if (oneArgument.contains(verb) && command.size() != 2)
        return Console::usageError(QStringLiteral("%1 需要一个参数 / %1 needs one argument").arg(verb));
    if (noArgument.contains(verb) && command.size() != 1)
        return Console::usageError(QStringLiteral("%1 不需要参数 / %1 takes no argument").arg(verb));
    if (tlsCert.isEmpty() != tlsKey.isEmpty())
        return Console::usageError(
            QStringLiteral("--tls-cert 和 --tls-key 须一起使用 / --tls-cert and --tls-key go together"));
    return std::nullopt;
}

void CommandLine::applyTo(ServerConfig *config) const
{
    config->limits.uploadBytes = m_maxUploadMb << 20;
    config->limits.pendingUploads = int(m_pendingUploads);
    config->limits.pendingBytes = m_pendingMb << 20;
    config->limits.uploadsPerHour = int(m_perHour);
    config->limits.diskFloorBytes = m_diskFloorMb << 20;
    config->limits.accountLockTries = int(m_loginTries);
    config->limits.addressLockTries = int(m_loginTries * 3);
    config->limits.lockMinutes = int(m_lockMinutes);
    config->limits.accountWideLockTries = int(m_loginTries * 10);
    config->limits.signupsPerHour = int(m_signups);
    config->limits.syncQuotaBytes = m_syncQuotaMb << 20;
    config->limits.epubCacheBytes = m_epubCacheMb << 20;
    config->limits.privateQuotaBytes = m_privateQuotaMb << 20;
    if (!publicUrl.isEmpty())
        config->publicUrl = publicUrl;
    if (!database.isEmpty())
        config->database = database;
    if (!booksDir.isEmpty())
        config->books = QDir(booksDir).absolutePath();
}

HttpServer::Options CommandLine::transport(const ServerConfig &config) const
{
    HttpServer::Options options = m_transport;
    options.bodySeconds = unsigned(m_bodyTimeout);
    options.bodyRate = unsigned(m_bodyRate);
    options.connectionLimit = unsigned(m_connections);
    options.slowQueue = unsigned(m_hashQueue);
    options.threads = unsigned(threads);
    options.spoolDir = config.spoolDir();
    options.perAddressLimit = unsigned(m_perAddress);
    options.headSeconds = unsigned(m_headTimeout);
    for (const QString &proxy : trustedProxies)
        options.trustedProxies << proxy.toLatin1();
    // The largest refused body still read to its end, so the client sees the refusal.
    options.discardLimit = std::max<qint64>(options.discardLimit, 2 * config.limits.uploadBytes);
    return options;
}
