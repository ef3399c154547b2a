#include "BookStorage.h"
#include "Categories.h"
#include "DemoCatalogue.h"
#include "AccessLog.h"
#include "HttpServer.h"
#include "Importer.h"
#include "Migrate.h"
#include "Router.h"
#include "Secrets.h"
#include "ServerConfig.h"
#include "Store.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <map>
#include <pthread.h>
#include <sys/stat.h>

namespace {

const char kUsage[] =
    "用法 / usage:\n"
    "  folioway-server [--port 8080] [--bind 127.0.0.1] [--data DIR] [--demo] [--threads N] [限制 / limits]\n"
    "  folioway-server [--data DIR] import FOLDER --category 分类名称\n"
    "  folioway-server [--data DIR] approve ID | reject ID | pending | delete-book ID\n"
    "  folioway-server [--data DIR] users | reset-password NAME | disable-user NAME\n"
    "  folioway-server migrate --from sqlite:PATH --to postgresql://USER:PASS@HOST:PORT/DB\n"
    "\n"
    "  pending         待审核的上传 / uploads awaiting review\n"
    "  approve/reject  审核通过或拒绝 / publish or refuse an upload\n"
    "  delete-book ID  删除书籍及其文件 / remove a book and its files\n"
    "  users           用户及其上传数 / users with their upload counts\n"
    "  reset-password  生成新密码并结束其登录 / new random password, ends its logins\n"
    "  disable-user    停用账号（不能登录和上传）/ the account can no longer log in or upload\n"
    "  migrate         把单机书库复制到 PostgreSQL / copy a single-machine catalogue into PostgreSQL\n"
    "\n"
    "  --port N      监听端口，0 表示自动选择 / port to listen on, 0 picks a free one (default 8080)\n"
    "  --bind ADDR   监听地址 / address to bind (default 127.0.0.1)\n"
    "  --data DIR    数据文件夹 / data folder (default: the user's data location)\n"
    "  --database postgresql://USER:PASS@HOST:PORT/DB\n"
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
    "  --signups-per-hour N   每个地址每小时注册数 / sign-ups per address and hour (default 5)\n";

int fail(const QString &message, int code = 1)
{
    std::fprintf(stderr, "folioway-server: %s\n", message.toLocal8Bit().constData());
    return code;
}

int usageError(const QString &message)
{
    std::fprintf(stderr, "folioway-server: %s\n\n%s", message.toLocal8Bit().constData(), kUsage);
    return 2;
}

bool prepareDataDir(const QString &dir, QString *error)
{
    const QFileInfo info(dir);
    if (info.exists() && !info.isDir()) {
        *error = QStringLiteral("数据文件夹不是文件夹 / data folder is not a folder: %1").arg(dir);
        return false;
    }
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("无法创建数据文件夹 / cannot create data folder: %1").arg(dir);
        return false;
    }
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".probe-XXXXXX")));
    if (!probe.open()) {
        *error = QStringLiteral("数据文件夹不可写 / data folder is not writable: %1").arg(dir);
        return false;
    }
    return true;
}

// Leftovers of an interrupted run: unfinished book folders and spooled uploads. The spool
// belongs to this server alone: servers sharing a catalogue each have their own data folder.
void cleanLeftovers(const ServerConfig &config)
{
    // The book folder may be shared with other servers, whose uploads in progress are young.
    QDirIterator staging(config.booksDir(), {QStringLiteral("*.part")}, QDir::Dirs | QDir::NoDotAndDotDot);
    while (staging.hasNext()) {
        const QString dir = staging.next();
        if (QFileInfo(dir).lastModified().secsTo(QDateTime::currentDateTime()) > 3600)
            QDir(dir).removeRecursively();
    }
    QDir(config.spoolDir()).removeRecursively();
}

int review(Store &store, const ServerConfig &config, const QString &idText, Review verdict)
{
    bool ok = false;
    const qint64 id = idText.toLongLong(&ok);
    if (!ok || id <= 0)
        return usageError(QStringLiteral("无效的书号 / invalid book id: %1").arg(idText));
    const ReviewOutcome outcome = store.review(id, verdict, config.newBookCoins, config.updateCoins);
    if (!outcome.found)
        return fail(QStringLiteral("没有书号为 %1 的电子书 / no book with id %1").arg(id));
    BookStorage storage(store, config.booksDir());
    for (qint64 old : outcome.replacedIds)
        storage.removeFolder(old);
    std::printf("%s\n", (verdict == Review::Approved ? QStringLiteral("已审核通过 / approved: %1")
                                                     : QStringLiteral("已拒绝 / rejected: %1"))
                            .arg(id)
                            .toLocal8Bit()
                            .constData());
    return 0;
}

void printLine(const QString &line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
}

int pending(Store &store)
{
    const QList<BookRow> rows = store.pendingBooks();
    printLine(QStringLiteral("书号/id\t分类/category\t书名/title\t作者/author\t上传者/uploader\t大小/KB\t时间/time"));
    for (const BookRow &b : rows) {
        const auto uploader = b.uploader > 0 ? store.userById(b.uploader) : std::nullopt;
        printLine(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7")
                      .arg(b.id)
                      .arg(b.category, b.name, b.author, uploader ? uploader->name : QStringLiteral("-"))
                      .arg((b.fileSize + 1023) / 1024)
                      .arg(b.updated));
    }
    printLine(QStringLiteral("共 %1 本待审核 / %1 awaiting review").arg(rows.size()));
    return 0;
}

int users(Store &store)
{
    printLine(QStringLiteral("编号/id\t用户名/name\t上传/uploads\t金币/coins\t注册/joined\t状态/state"));
    for (const Store::UserSummary &u : store.users()) {
        printLine(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6")
                      .arg(u.user.id)
                      .arg(u.user.name)
                      .arg(u.uploads)
                      .arg(u.user.money)
                      .arg(storeTime(u.user.created), u.user.disabled ? QStringLiteral("停用/disabled")
                                                                      : QStringLiteral("正常/active")));
    }
    return 0;
}

int userCommand(Store &store, const QString &verb, const QString &name)
{
    const auto user = store.userByName(name);
    if (!user)
        return fail(QStringLiteral("没有用户 %1 / no user %1").arg(name));
    if (verb == u"disable-user") {
        if (!store.setDisabled(user->id, true))
            return fail(store.lastError());
        printLine(QStringLiteral("已停用 / disabled: %1").arg(user->name));
        return 0;
    }
    // A random password the host passes on; every login of the account ends.
    const QString password = QString::fromLatin1(Secrets::newSessionToken().left(10));
    if (!store.setPassword(user->id, Secrets::hashPassword(password)))
        return fail(store.lastError());
    printLine(QStringLiteral("%1 的新密码 / new password: %2").arg(user->name, password));
    return 0;
}

int deleteBook(Store &store, const ServerConfig &config, const QString &idText)
{
    bool ok = false;
    const qint64 id = idText.toLongLong(&ok);
    if (!ok || id <= 0)
        return usageError(QStringLiteral("无效的书号 / invalid book id: %1").arg(idText));
    if (!store.book(id))
        return fail(QStringLiteral("没有书号为 %1 的电子书 / no book with id %1").arg(id));
    if (!store.deleteBook(id))
        return fail(store.lastError());
    BookStorage(store, config.booksDir()).removeFolder(id);
    printLine(QStringLiteral("已删除 / deleted: %1").arg(id));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // The database, books and spool hold passwords' hashes and unpublished uploads.
    ::umask(077);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("folioway-server"));

    QString dataDir;
    QString bind = QStringLiteral("127.0.0.1");
    QString category;
    int port = 8080;
    int threads = 4;
    bool demo = false;
    QString publicUrl;
    QString logFile;
    QString database;
    QString booksDir;
    QString migrateFrom;
    QString migrateTo;
    QStringList trustedProxies;
    bool noLog = false;
    QStringList command;
    ServerConfig::Limits defaults;
    qint64 maxUploadMb = defaults.uploadBytes >> 20, pendingUploads = defaults.pendingUploads,
           pendingMb = defaults.pendingBytes >> 20, perHour = defaults.uploadsPerHour,
           diskFloorMb = defaults.diskFloorBytes >> 20, loginTries = defaults.accountLockTries,
           lockMinutes = defaults.lockMinutes, perAddress = 32, headTimeout = 10;
    HttpServer::Options transport;
    qint64 bodyTimeout = transport.bodySeconds, bodyRate = transport.bodyRate, connections = transport.connectionLimit,
           hashQueue = transport.slowQueue, signups = defaults.signupsPerHour;
    struct Limit
    {
        qint64 *value;
        qint64 minimum;
    };
    const std::map<QString, Limit> limits = {
        {QStringLiteral("--max-upload-mb"), {&maxUploadMb, 1}},  {QStringLiteral("--pending-uploads"), {&pendingUploads, 1}},
        {QStringLiteral("--pending-mb"), {&pendingMb, 1}},       {QStringLiteral("--uploads-per-hour"), {&perHour, 1}},
        {QStringLiteral("--disk-floor-mb"), {&diskFloorMb, 0}},  {QStringLiteral("--login-tries"), {&loginTries, 1}},
        {QStringLiteral("--lock-minutes"), {&lockMinutes, 1}},   {QStringLiteral("--per-address"), {&perAddress, 1}},
        {QStringLiteral("--head-timeout"), {&headTimeout, 1}},   {QStringLiteral("--body-timeout"), {&bodyTimeout, 1}},
        {QStringLiteral("--body-rate"), {&bodyRate, 1}},         {QStringLiteral("--connections"), {&connections, 1}},
        {QStringLiteral("--hash-queue"), {&hashQueue, 0}},       {QStringLiteral("--signups-per-hour"), {&signups, 1}},
    };

    const QStringList args = app.arguments().mid(1);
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
                return usageError(QStringLiteral("--data 需要一个文件夹 / --data needs a folder"));
        } else if (a == u"--bind") {
            if (!next(&bind) || bind.isEmpty())
                return usageError(QStringLiteral("--bind 需要一个地址 / --bind needs an address"));
        } else if (a == u"--category") {
            if (!next(&category))
                return usageError(QStringLiteral("--category 需要分类名称 / --category needs a name"));
        } else if (a == u"--public-url") {
            if (!next(&publicUrl) || !publicUrl.startsWith(u"http"))
                return usageError(QStringLiteral("--public-url 需要一个网址 / --public-url needs an http address"));
        } else if (a == u"--log") {
            if (!next(&logFile) || logFile.isEmpty())
                return usageError(QStringLiteral("--log 需要一个文件 / --log needs a file"));
        } else if (a == u"--database" || a == u"--from" || a == u"--to") {
            QString *into = a == u"--database" ? &database : a == u"--from" ? &migrateFrom : &migrateTo;
            if (!next(into) || into->isEmpty())
                return usageError(QStringLiteral("%1 需要数据库地址 / %1 needs a database address").arg(a));
        } else if (a == u"--books") {
            if (!next(&booksDir) || booksDir.isEmpty())
                return usageError(QStringLiteral("--books 需要一个文件夹 / --books needs a folder"));
        } else if (a == u"--trusted-proxy") {
            if (!next(&value) || value.isEmpty())
                return usageError(QStringLiteral("--trusted-proxy 需要一个地址 / --trusted-proxy needs an address"));
            trustedProxies << value;
        } else if (a == u"--no-log") {
            noLog = true;
        } else if (auto limit = limits.find(a); limit != limits.end()) {
            bool ok = false;
            const qint64 n = next(&value) ? value.toLongLong(&ok) : -1;
            if (!ok || n < limit->second.minimum || n > 1000000)
                return usageError(QStringLiteral("无效的数值 / invalid value for %1: %2").arg(a, value));
            *limit->second.value = n;
        } else if (a == u"--port" || a == u"--threads") {
            bool ok = false;
            const int n = next(&value) ? value.toInt(&ok) : -1;
            if (a == u"--port") {
                if (!ok || n < 0 || n > 65535)
                    return usageError(QStringLiteral("无效的端口 / invalid port: %1").arg(value));
                port = n;
            } else {
                if (!ok || n < 1 || n > 64)
                    return usageError(QStringLiteral("无效的线程数 / invalid thread count: %1").arg(value));
                threads = n;
            }
        } else if (a.startsWith(u'-')) {
            return usageError(QStringLiteral("未知选项 / unknown option: %1").arg(a));
        } else {
            command.append(a);
        }
    }

    if (dataDir.isEmpty())
        dataDir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                      .filePath(QStringLiteral("folioway-server"));
    dataDir = QDir(dataDir).absolutePath();

    const QString verb = command.value(0);
    const bool serving = command.isEmpty();
    const QStringList oneArgument = {QStringLiteral("import"), QStringLiteral("approve"), QStringLiteral("reject"),
                                     QStringLiteral("delete-book"), QStringLiteral("reset-password"),
                                     QStringLiteral("disable-user")};
    const QStringList noArgument = {QStringLiteral("pending"), QStringLiteral("users"), QStringLiteral("migrate")};
    if (!serving && !oneArgument.contains(verb) && !noArgument.contains(verb))
        return usageError(QStringLiteral("未知命令 / unknown command: %1").arg(verb));
    if (oneArgument.contains(verb) && command.size() != 2)
        return usageError(QStringLiteral("%1 需要一个参数 / %1 needs one argument").arg(verb));
    if (noArgument.contains(verb) && command.size() != 1)
        return usageError(QStringLiteral("%1 不需要参数 / %1 takes no argument").arg(verb));

    QString error;
    if (verb == u"migrate") {
        if (migrateFrom.isEmpty() || migrateTo.isEmpty())
            return usageError(QStringLiteral("migrate 需要 --from 和 --to / migrate needs --from and --to"));
        Store from(migrateFrom.contains(u"://") ? migrateFrom : Store::sqliteLocation(QString(migrateFrom).remove(
                                                                    QRegularExpression(QStringLiteral("^sqlite:")))));
        Store to(migrateTo);
        for (Store *store : {&from, &to}) {
            if (!store->open(&error))
                return fail(QStringLiteral("无法打开数据库 / cannot open the database %1: %2")
                                .arg(store->describe(), error));
        }
        Migrate::Counts counts;
        if (!Migrate::copyCatalogue(from, to, &counts, &error))
            return fail(QStringLiteral("迁移失败 / migration failed: %1").arg(error));
        printLine(QStringLiteral("已复制 / copied: %1 users, %2 books, %3 sessions, %4 other rows into %5")
                      .arg(counts.users)
                      .arg(counts.books)
                      .arg(counts.sessions)
                      .arg(counts.other)
                      .arg(to.describe()));
        printLine(QStringLiteral("书籍文件留在原处，用 --books 指向它 / the book files stay where they are: point "
                                 "--books at that folder"));
        return 0;
    }
    if (!prepareDataDir(dataDir, &error))
        return fail(error);
    if (!Secrets::initialize())
        return fail(QStringLiteral("libsodium 初始化失败 / libsodium failed to initialise"));
    ServerConfig config = ServerConfig::load(dataDir);
    config.limits.uploadBytes = maxUploadMb << 20;
    config.limits.pendingUploads = int(pendingUploads);
    config.limits.pendingBytes = pendingMb << 20;
    config.limits.uploadsPerHour = int(perHour);
    config.limits.diskFloorBytes = diskFloorMb << 20;
    config.limits.accountLockTries = int(loginTries);
    config.limits.addressLockTries = int(loginTries * 3);
    config.limits.lockMinutes = int(lockMinutes);
    config.limits.accountWideLockTries = int(loginTries * 10);
    config.limits.signupsPerHour = int(signups);
    if (!publicUrl.isEmpty())
        config.publicUrl = publicUrl;
    if (!database.isEmpty())
        config.database = database;
    if (!booksDir.isEmpty())
        config.books = QDir(booksDir).absolutePath();
    Store &store = Store::forThread(config.databaseLocation());
    if (!store.isOpen())
        return fail(QStringLiteral("无法打开数据库 / cannot open the database %1: %2")
                        .arg(store.describe(), store.lastError()));

    if (config.database.isEmpty()) {
        for (const char *suffix : {"", "-wal", "-shm"}) {
            const QString file = QDir(dataDir).filePath(QStringLiteral("catalogue.db")) + QLatin1String(suffix);
            if (QFileInfo::exists(file))
                QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        }
    }

    if (verb == u"import") {
        if (!Categories::names().contains(category))
            return usageError(QStringLiteral("--category 必须是以下之一 / must be one of: %1")
                                  .arg(Categories::names().join(QStringLiteral("、"))));
        if (!QFileInfo(command[1]).isDir())
            return fail(QStringLiteral("找不到文件夹 / no such folder: %1").arg(command[1]));
        QStringList skipped;
        const int added = Importer::importFolder(store, config.booksDir(), command[1], category, &skipped, &error);
        if (added < 0)
            return fail(QStringLiteral("导入失败 / import failed: %1").arg(error));
        for (const QString &path : skipped)
            printLine(QStringLiteral("已导入过，跳过 / already imported, skipped: %1").arg(path));
        printLine(QStringLiteral("已导入 %1 本电子书，跳过 %2 本内容相同的 / imported %1 books, skipped %2 with the "
                                 "same content as an earlier import")
                      .arg(added)
                      .arg(skipped.size()));
        return 0;
    }
    if (verb == u"approve")
        return review(store, config, command[1], Review::Approved);
    if (verb == u"reject")
        return review(store, config, command[1], Review::Rejected);
    if (verb == u"pending")
        return pending(store);
    if (verb == u"users")
        return users(store);
    if (verb == u"delete-book")
        return deleteBook(store, config, command[1]);
    if (verb == u"reset-password" || verb == u"disable-user")
        return userCommand(store, verb, command[1]);

    if (!QDir().mkpath(config.booksDir()))
        return fail(QStringLiteral("无法创建书籍文件夹 / cannot create the book folder: %1").arg(config.booksDir()));
    cleanLeftovers(config);
    if (demo) {
        const int added = DemoCatalogue::seedIfEmpty(store, config.booksDir(), &error);
        if (added < 0)
            return fail(QStringLiteral("生成演示书库失败 / demo catalogue failed: %1").arg(error));
        if (added > 0)
            std::printf("folioway-server: %d demo books added\n", added);
    }

    // Worker threads inherit this mask, so only sigwait below sees the stop signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    AccessLog log;
    if (!noLog && !log.open(logFile, &error))
        return fail(error);
    Router router(config);
    if (!noLog)
        router.setEventLog([&log](const QString &line) { log.event(line); });
    HttpServer::Options options = transport;
    options.bodySeconds = unsigned(bodyTimeout);
    options.bodyRate = unsigned(bodyRate);
    options.connectionLimit = unsigned(connections);
    options.slowQueue = unsigned(hashQueue);
    options.threads = unsigned(threads);
    options.spoolDir = config.spoolDir();
    options.perAddressLimit = unsigned(perAddress);
    options.headSeconds = unsigned(headTimeout);
    for (const QString &proxy : trustedProxies)
        options.trustedProxies << proxy.toLatin1();
    // The largest refused body still read to its end, so the client sees the refusal.
    options.discardLimit = std::max<qint64>(options.discardLimit, 2 * config.limits.uploadBytes);
    HttpServer server([&router](const Request &r) { return router.handle(r); },
                      [&router](const Request &head) { return router.admit(head); }, options);
    if (!noLog)
        server.setAccessLog([&log](const Request &r, int status, qint64 bytes, qint64 ms) {
            log.request(r, status, bytes, ms);
        });
    if (!server.start(bind, quint16(port), &error))
        return fail(error);

    const QStringList addresses = HttpServer::reachableAddresses(bind);
    const auto url = [&](const QString &address) {
        const QString host = address.contains(u':') ? u'[' + address + u']' : address;
        return QStringLiteral("http://%1:%2").arg(host).arg(server.port());
    };
    if (publicUrl.isEmpty() && config.publicUrl.isEmpty())
        router.setPublicUrl(url(addresses.value(0, bind)));
    std::printf("folioway-server listening on %s\n", url(bind).toLatin1().constData());
    if (addresses != QStringList{bind}) {
        std::printf("%s\n", QStringLiteral("好友可以使用以下地址 / friends can use:").toLocal8Bit().constData());
        for (const QString &a : addresses)
            std::printf("  %s\n", url(a).toLatin1().constData());
    }
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    return 0;
}
