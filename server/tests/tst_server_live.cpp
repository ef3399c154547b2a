#include "LiveServer.h"
#include "PgCluster.h"
#include "XmlFields.h"
#include "host/DemoCatalogue.h"
#include "routes/FormCodec.h"

#include <QSqlDatabase>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtTest>

#include <fcntl.h>

using namespace Qt::StringLiterals;

namespace {

using XmlFields::values;
using TestSupport::binDir;

QByteArray body(const QByteArray &answer)
{
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

QString rawBody(const QByteArray &answer)
{
    return FormCodec::fromGb18030(body(answer)).value_or(QString());
}

// A multipart upload of one text file as the client sends it, boundary "B".
QByteArray uploadForm(const QByteArray &fileName, const QByteArray &bytes, const QByteArray &name)
{
    return "--B\r\nContent-Disposition:form-data;name=\"file1\";filename=\"C:\\" + fileName + "\"\r\n\r\n" + bytes +
           "\r\n--B\r\nContent-Disposition: form-data; name=\"stype\"\r\n\r\n" + FormCodec::toGb18030(u"其他分类"_s) +
           "\r\n--B\r\nContent-Disposition: form-data; name=\"sname\"\r\n\r\n" + name +
           "\r\n--B\r\nContent-Disposition: form-data; name=\"sstatue\"\r\n\r\n" + FormCodec::toGb18030(u"全集"_s) +
           "\r\n--B--";
}

const QByteArray kSyncPush = "<sync><item><kind>position</kind><key>4096:9f2c</key><changed>1700000000000</changed>"
                             "<payload>第十二回</payload></item></sync>";
const QByteArray kSyncPull = "/folioway/sync/v1/pull?after=0";
// One white pixel: the cover the EPUB carries.
const QByteArray kGif("GIF89a\x01\0\x01\0\xf0\0\0\xff\xff\xff\0\0\0!\xf9\x04\0\0\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02"
                      "D\x01\0;", 43);

} // namespace

// The real binary over loopback HTTP, talked to as the desktop client talks to it. The account
// conversation with the client's own bytes is in tst_account_live, its rules in
// tst_server_router.
class TestServerLive : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    LiveServer m_server;
    // Set while the requests go to an HTTPS server: the throw-away certificate it trusts.
    static inline std::optional<QSslConfiguration> s_tls;

    // A connection from `from` that has sent these bytes and is left open.
    static std::unique_ptr<QTcpSocket> opened(quint16 port, const QString &from, const QByteArray &bytes)
    {
        if (s_tls) {
            auto socket = std::make_unique<QSslSocket>();
            socket->setSslConfiguration(*s_tls);
            socket->connectToHostEncrypted(u"127.0.0.1"_s, port);
            socket->write(bytes);
            socket->waitForEncrypted(10000);
            socket->waitForBytesWritten(5000);
            return socket;
        }
        auto socket = std::make_unique<QTcpSocket>();
        if (!from.isEmpty())
            socket->bind(QHostAddress(from));
        socket->connectToHost(QHostAddress::LocalHost, port);
        socket->write(bytes);
        socket->waitForBytesWritten(5000);
        return socket;
    }
    // Sends bytes as they are and returns what comes back until the server closes or stops talking.
    static QByteArray rawTo(quint16 port, const QByteArray &bytes, int waitMs = 3000, const char *from = nullptr)
    {
        const auto socket = opened(port, QString::fromLatin1(from), bytes);
        if (!socket->waitForConnected(5000))
            return "NO CONNECTION";
        QByteArray answer;
        QDeadlineTimer deadline(waitMs);
        while (!deadline.hasExpired() && socket->state() == QAbstractSocket::ConnectedState) {
            if (socket->waitForReadyRead(100))
                answer += socket->readAll();
            else if (answer.contains("\r\n\r\n"))
                break;
        }
        return answer + socket->readAll();
    }
    // One request, a GET or with a body a POST (multipart when it starts with the boundary "--B");
    // `head` holds further header lines. The whole answer, head and body.
    static QByteArray send(quint16 port, const QByteArray &target, const QByteArray &cookie = {},
                           const QByteArray &post = {}, const QByteArray &head = {}, const char *from = nullptr)
    {
        QByteArray request = (post.isEmpty() ? "GET " : "POST ") + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + head;
        if (!cookie.isEmpty())
            request += "Cookie: " + cookie + "\r\n";
        if (!post.isEmpty())
            request += "Content-Type: " + QByteArray(post.startsWith("--B") ? "multipart/form-data" :
                                                      "application/x-www-form-urlencoded") +
                       "\r\nContent-Length: " + QByteArray::number(post.size()) + "\r\n";
        return rawTo(port, request + "\r\n" + post, 15000, from);
    }
    // Signs a reader up and logs in; the session cookie, or empty.
    static QByteArray login(const LiveServer &to, const QByteArray &name)
    {
        send(to.port(), "/readerserver/userinfo.asp", {}, "action=reg&username=" + name + "&userpass=secret&email=w%40x%2Ecn");
        const QByteArray answer =
            send(to.port(), "/readerserver/userinfo.asp?action=login&username=" + name + "&password=secret&cookies=1");
        const qsizetype at = answer.indexOf("folioway_session=");
        return at < 0 ? QByteArray() : answer.mid(at, answer.indexOf(';', at) - at);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(!LiveServer::binary(binDir()).isEmpty(), qPrintable(binDir()));
        START(m_server, {u"--data"_s, m_dir.filePath(u"data"_s), u"--demo"_s});
    }

    void hostile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("statusLine"); // expected start of the answer; empty: refused or closed

        const QByteArray end = " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        QTest::newRow("dot segments to the database") << "GET /books/../catalogue.db" + end << "HTTP/1.1 404"_ba;
        QTest::newRow("not HTTP") << "HELLO\r\n\r\n"_ba << "HTTP/1.1 400"_ba;
        QTest::newRow("not HTTP, words") << "HELLO WORLD\r\n\r\n"_ba << "HTTP/1.1 400"_ba;
        // A second request hidden in the body must not run: one answer, then the connection ends.
        const QByteArray hidden = "GET /readerserver/getinfo.asp HTTP/1.1\r\nHost: x\r\n\r\n";
        QTest::newRow("two lengths") << "POST /readerserver/userinfo.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
                                        "Content-Length: 49\r\n\r\n" + hidden << "HTTP/1.1 400"_ba;
        QTest::newRow("length and chunks") << "POST /readerserver/userinfo.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                                              "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden << "HTTP/1.1 400"_ba;
        const QByteArray post = "POST /readerserver/userinfo.asp HTTP/1.1\r\nHost: x\r\nContent-Length: ";
        QTest::newRow("signed length") << post + "+3\r\n\r\nabc" << "HTTP/1.1 400"_ba;
        QTest::newRow("length not a number") << post + "abc\r\n\r\nabc" << "HTTP/1.1 400"_ba;
        QTest::newRow("length past 64 bits") << post + "99999999999999999999999\r\n\r\nabc" << "HTTP/1.1 413"_ba;
        QByteArray chunked = "POST /readerserver/userinfo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (int i = 0; i < 20; ++i)
            chunked += "1000\r\n" + QByteArray(4096, 'a') + "\r\n";
        QTest::newRow("chunked body beyond the limit") << chunked + "0\r\n\r\n" << "HTTP/1.1 413"_ba;
        QTest::newRow("space before a colon") << "POST /readerserver/userinfo.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
                                                 "Transfer-Encoding : chunked\r\n\r\n0\r\n\r\n" + hidden << "HTTP/1.1 400"_ba;
        QTest::newRow("huge header") << "GET /readerserver/getinfo.asp HTTP/1.1\r\nX-Big: " + QByteArray(200000, 'a') +
                                            "\r\n\r\n" << "HTTP/1.1 4"_ba;
    }
    void hostile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, statusLine);
        const QByteArray answer = rawTo(m_server.port(), bytes);
        const bool ok =
            statusLine.isEmpty() ? answer.isEmpty() || answer.startsWith("HTTP/1.1 4") : answer.startsWith(statusLine);
        QVERIFY2(ok, answer.left(200).constData());
        QVERIFY2(answer.count("HTTP/1.1 ") <= 1, answer.constData());
        QVERIFY(!answer.contains("SQLite format"));
        QVERIFY(m_server.isRunning());
    }

    void spooledUpload_arrivesWholeAfterAnOversizedOneIsRefused()
    {
        // Uploads are sent by hand over a raw socket. How broken multipart bodies are answered is the codec's and the router's, in tst_server_codec and tst_server_router.
        const QByteArray cookie = login(m_server, "mallory");
        // Too large by its declared length, it is refused without waiting for the body, and the
        // answer still reaches a client that goes on sending it.
        for (const auto &[length, sent] : {std::pair{3000000000ll, 0}, std::pair{100000000ll, 8 << 20}}) {
            const QByteArray huge = rawTo(m_server.port(), "POST /readerserver/uploadbook.asp HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
                                        "\r\nContent-Type: multipart/form-data\r\nContent-Length: " +
                                        QByteArray::number(length) + "\r\n\r\n" + QByteArray(sent, 'z'));
            QVERIFY2(rawBody(huge).startsWith(u"0|上传的文件太大"_s), huge.left(300).constData());
        }
        // A body too large to keep in memory goes through the spool file and arrives whole.
        const QByteArray big = 'A' + QByteArray(3 * 1024 * 1024 + 5, 'z') + 'Z';
        const QByteArray stored = send(m_server.port(), "/readerserver/uploadbook.asp", cookie, uploadForm("big.txt", big, "big"));
        QVERIFY2(rawBody(stored).startsWith(u"1|"), stored.constData());
        const QStringList ids = QDir(m_dir.filePath(u"data/books"_s)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        const QString newest = *std::ranges::max_element(ids, {}, [](const QString &id) { return id.toInt(); });
        QCOMPARE(TestSupport::readFile(m_dir.filePath(u"data/books/"_s + newest + u"/book.txt"_s)), big);
        QVERIFY(m_server.isRunning());
        QTRY_VERIFY(QDir(m_dir.filePath(u"data/spool"_s)).entryList(QDir::Files).isEmpty());
    }

    // Taken while serving, the backup put in place of a lost data folder serves the same
    // catalogue, book files and accounts.
    void backup_restoresCatalogueAndAccounts()
    {
        const QString backup = m_dir.filePath(u"backup"_s), restored = m_dir.filePath(u"restored"_s);
        const QByteArray cookie = login(m_server, "mallory");
        // A book folder without its row yet (an upload being stored) stays behind.
        QVERIFY(TestSupport::writeFile(m_dir.filePath(u"data/books/99999/book.txt"_s), "in flight"));
        const LiveServer::Result r = LiveServer::run(binDir(), {u"--data"_s, m_dir.filePath(u"data"_s), u"backup"_s, backup});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(backup + u"/books/99999"_s));
        QVERIFY(QDir(m_dir.filePath(u"data/books/99999"_s)).removeRecursively());
        // The restore as the hosting notes give it.
        QVERIFY(QDir().mkpath(restored));
        QCOMPARE(TestSupport::runProgram(u"cp"_s, {u"-a"_s, backup + u"/."_s, restored}).exitCode, 0);
        LiveServer again;
        START(again, {u"--data"_s, restored, u"--no-log"_s});
        // The uploads awaiting review and the login of their uploader came along too.
        for (const QByteArray target : {"/readerserver/listbook.asp?action=list&page=3"_ba, "/readerserver/listuserbook.asp?uname=mallory"_ba}) {
            const QByteArray xml = body(send(again.port(), target, cookie));
            QVERIFY2(!values(xml, u"name"_s).isEmpty(), xml.constData());
            QCOMPARE(xml, body(send(m_server.port(), target, cookie)));
        }
        const QByteArray file = values(body(send(again.port(), "/readerserver/listbook.asp?action=list")), u"downurl"_s).value(0).toUtf8();
        QCOMPARE(body(send(again.port(), file)), body(send(m_server.port(), file)));
    }

    // SIGHUP opens the log again under its name once rotation moved it; SIGTERM lets a
    // download in progress finish and ends with status 0.
    void signals_rotateTheLogAndFinishDownloads()
    {
        const QString data = m_dir.filePath(u"signals"_s), logFile = m_dir.filePath(u"signals.log"_s);
        const QByteArray book = "第一章\r\n" + QByteArray(24 << 20, 'x');
        QVERIFY(TestSupport::writeFile(m_dir.filePath(u"big/长书.txt"_s), book));
        QCOMPARE(LiveServer::run(binDir(), {u"--data"_s, data, u"import"_s, m_dir.filePath(u"big"_s), u"--category"_s, u"其他分类"_s}).exitCode, 0);
        LiveServer server;
        START(server, {u"--data"_s, data, u"--log"_s, logFile});
        const QByteArray url = values(body(send(server.port(), "/readerserver/listbook.asp?action=list")), u"downurl"_s).value(0).toUtf8();
        QVERIFY(QFile::rename(logFile, logFile + u".1"_s));
        server.signal(SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT((send(server.port(), "/readerserver/getinfo.asp?after=hup"),
                                  TestSupport::readFile(logFile).contains("after=hup")), 20000);
        QVERIFY(server.isRunning());

        const auto socket = opened(server.port(), {}, "GET " + url + " HTTP/1.1\r\nHost: x\r\n\r\n");
        socket->setReadBufferSize(64 * 1024);
        QByteArray answer;
        while (!answer.contains("\r\n\r\n") && socket->waitForReadyRead(10000))
            answer += socket->readAll();
        server.signal(SIGTERM);
        while (body(answer).size() < book.size() && socket->waitForReadyRead(30000))
            answer += socket->readAll();
        QVERIFY2(body(answer) == book, answer.left(200).constData());
        QCOMPARE(server.stop(), 0);
    }

    // With a certificate and its key the same port speaks HTTPS: the catalogue and a login
    // go over it, and the session cookie is only ever sent back over TLS. The personal feed
    // takes the account's password there, and refuses it in the clear.
    void tls_catalogueAndLogin()
    {
        const QString cert = m_dir.filePath(u"cert.pem"_s), key = m_dir.filePath(u"key.pem"_s);
        const TestSupport::ProgramRun made = TestSupport::runProgram(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s,
            u"-pkeyopt"_s, u"ec_paramgen_curve:P-256"_s, u"-nodes"_s, u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=127.0.0.1"_s,
            u"-addext"_s, u"subjectAltName=IP:127.0.0.1"_s, u"-keyout"_s, key, u"-out"_s, cert});
        if (made.exitCode != 0 || !QSslSocket::supportsSsl())
            QSKIP("openssl or Qt's TLS back end is missing");
        LiveServer server;
        START(server, {u"--data"_s, m_dir.filePath(u"tls"_s), u"--demo"_s, u"--no-log"_s, u"--tls-cert"_s, cert, u"--tls-key"_s, key});
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(cert));
        s_tls = tls;
        const auto plain = qScopeGuard([] { s_tls.reset(); });
        QCOMPARE(values(body(send(server.port(), "/readerserver/listbook.asp?action=list")), u"name"_s).size(), 20);
        const QByteArray cookie = login(server, "secure");
        QVERIFY(!cookie.isEmpty());
        const QByteArray again = "/readerserver/userinfo.asp?action=login&username=secure&password=secret&cookies=1";
        QVERIFY(send(server.port(), again).contains("; Secure"));
        const QByteArray shelf = "<sync><item><kind>shelf</kind><key>k</key><changed>1</changed>"
                                 "<payload>{\"catalogue\":\"7\"}</payload></item></sync>";
        QCOMPARE(values(body(send(server.port(), "/folioway/sync/v1/push", cookie, shelf)), u"result"_s), QStringList{u"stored"_s});
        const QByteArray basic = "Authorization: Basic " + QByteArray("secure:secret").toBase64() + "\r\n";
        const QByteArray feed = send(server.port(), "/opds/my", {}, {}, basic);
        QVERIFY2(feed.startsWith("HTTP/1.1 200") && feed.count("<entry>") == 1 && feed.contains("href=\"/books/7/7-"), feed.constData());
        s_tls.reset();
        QVERIFY(!send(m_server.port(), again).contains("; Secure"));
        QVERIFY(send(m_server.port(), "/opds/my", {}, {}, basic).startsWith("HTTP/1.1 403"));
    }

    // Slow clients hold neither their own address's share of connections nor anyone else's:
    // past the per-address share they are turned away, a head that does not arrive within its
    // deadline ends the connection however steadily it trickles, and bodies trickling in from
    // many addresses make room for new clients and are cut below the minimum rate.
    void slowClients_areCutOff_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("clients"); // from 127.0.0.10 on, a share of each address in turn
        QTest::addColumn<int>("share");
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("trickle");
        // Whether a newcomer from a held address is turned away, checked on a server that holds
        // the heads for long (a short deadline could cut them before the check, on a slow
        // machine), or whether they are cut off.
        QTest::addColumn<bool>("addressRefused");
        const QByteArray head = "GET /readerserver/getinfo.asp HTTP/1.1\r\nHost: x\r\n";
        QTest::newRow("heads held") << QStringList{u"--head-timeout"_s, u"600"_s} << 3 << 3 << head << QByteArray() << true;
        QTest::newRow("heads") << QStringList{u"--head-timeout"_s, u"1"_s} << 3 << 3 << head << "X-Trickle: 1\r\n"_ba << false;
        QTest::newRow("bodies") << QStringList{u"--connections"_s, u"40"_s, u"--body-timeout"_s, u"1"_s, u"--body-rate"_s, u"1000"_s}
                                << 40 << 4
                                << "POST /readerserver/userinfo.asp HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                   "application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n\r\na"_ba << "a"_ba << false;
    }
    void slowClients_areCutOff()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, clients);
        QFETCH(int, share);
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, trickle);
        LiveServer server;
        START(server, QStringList{u"--data"_s, m_dir.filePath(u"slow-"_s + QTest::currentDataTag()), u"--per-address"_s,
                                  QString::number(share), u"--no-log"_s} +
                          arguments);
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        for (int i = 0; i < clients; ++i)
            slow.push_back(opened(server.port(), u"127.0.0.%1"_s.arg(10 + i / share), start));
        auto answer = [&](const char *address) { return send(server.port(), "/readerserver/getinfo.asp", {}, {}, {}, address); };
        // The server counts a connection once a worker has taken it, which may come after the
        // client sees it open: wait for the count rather than for a moment.
        QFETCH(bool, addressRefused);
        if (addressRefused)
            QTRY_VERIFY_WITH_TIMEOUT(!answer("127.0.0.10").startsWith("HTTP/1.1 200"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(answer("127.0.0.100").startsWith("HTTP/1.1 200"), 20000);
        if (addressRefused)
            return;
        auto open = [&] { return std::count_if(slow.begin(), slow.end(), [](const auto &s) {
                              return s->state() == QAbstractSocket::ConnectedState;
                          }); };
        QDeadlineTimer generous(30000);
        while (open() > 0 && !generous.hasExpired()) {
            for (auto &socket : slow) {
                if (socket->write(trickle) > 0)
                    socket->waitForDisconnected(20);
            }
        }
        QCOMPARE(open(), 0);
        // Likewise the server lets go of a closed connection a little after the client sees it go.
        QTRY_VERIFY_WITH_TIMEOUT(answer("127.0.0.10").startsWith("HTTP/1.1 200"), 20000);
    }

    // Sign-ups are counted per address; a burst of guesses sent at once gets no more checks than
    // guesses one after another, and the owner still logs in from an address of their own.
    void accountFloods_areThrottledPerAddress()
    {
        LiveServer server;
        START(server, {u"--data"_s, m_dir.filePath(u"floods"_s), u"--signups-per-hour"_s, u"3"_s, u"--login-tries"_s,
                       u"4"_s, u"--no-log"_s});
        auto info = [&](const QByteArray &answer) { return values(body(answer), u"logininfo"_s).value(0); };
        auto signUp = [&](const char *from, const QByteArray &name) {
            return info(send(server.port(), "/readerserver/userinfo.asp", {},
                             "action=reg&username=" + name + "&userpass=secret1&email=a%40b%2Ecn", {}, from));
        };
        QStringList flood;
        for (int i = 0; i < 5; ++i)
            flood << signUp("127.0.0.20", "flood" + QByteArray::number(i)).left(2);
        QCOMPARE(flood, (QStringList{u"1|"_s, u"1|"_s, u"1|"_s, u"0|"_s, u"0|"_s}));
        QVERIFY(signUp("127.0.0.21", "victim").startsWith(u"1|"));

        const auto login = [](const QByteArray &password) {
            return "GET /readerserver/userinfo.asp?action=login&username=victim&password=" + password +
                   "&cookies=0 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        };
        std::vector<std::unique_ptr<QTcpSocket>> burst;
        for (int i = 0; i < 16; ++i)
            burst.push_back(opened(server.port(), u"127.0.0.22"_s, login(i == 15 ? "secret1" : "wrong" + QByteArray::number(i))));
        int checked = 0, refused = 0;
        for (auto &socket : burst) {
            QByteArray answer;
            while (socket->state() == QAbstractSocket::ConnectedState && socket->waitForReadyRead(15000))
                answer += socket->readAll();
            const QString reply = info(answer + socket->readAll());
            refused += reply.contains(u"次数过多"_s);
            checked += reply.contains(u"错误"_s) || reply.startsWith(u"1|"_s);
        }
        QCOMPARE(checked + refused, 16);
        QVERIFY2(checked <= 4, qPrintable(QString::number(checked)));
        QVERIFY(info(rawTo(server.port(), login("secret1"), 15000, "127.0.0.23")).startsWith(u"1|"));
    }

    // Passwords stay out of the log however their key is written; a trusted proxy's readers are
    // told apart by a forwarded address only when it is one.
    void accessLog_andProxiedReaders()
    {
        const QString logFile = m_dir.filePath(u"proxied.log"_s);
        LiveServer server;
        START(server,
              {u"--data"_s, m_dir.filePath(u"proxied"_s), u"--log"_s, logFile, u"--trusted-proxy"_s, u"127.0.0.1"_s});
        const auto via = [&](const QByteArray &reader, const QByteArray &target) {
            return send(server.port(), target, {}, {}, "X-Forwarded-For: " + reader + "\r\n");
        };
        via("198.51.100.7", "/readerserver/userinfo.asp?action=login&username=a&%70assword=secret1");
        via("198.51.100.7, <script>", "/readerserver/getinfo.asp?marker=1");
        // Each answer's line is written once it has gone out, so both are waited for.
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::readFile(logFile).contains("marker=1") &&
                                     TestSupport::readFile(logFile).contains("GET /readerserver/userinfo.asp"),
                                 60000);
        const QByteArray lines = TestSupport::readFile(logFile);
        QVERIFY2(!lines.contains("secret1") && lines.contains("198.51.100.7 GET /readerserver/userinfo.asp"),
                 lines.constData());
        QVERIFY2(lines.contains("127.0.0.1 GET /readerserver/getinfo.asp?marker=1"), lines.constData());
    }

    void commandLine_errors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option") << QStringList{u"--colour"_s} << 2 << u"unknown option"_s;
        QTest::newRow("port not a number") << QStringList{u"--port"_s, u"eighty"_s} << 2 << u"invalid port"_s;
        QTest::newRow("unknown command") << QStringList{u"serve"_s} << 2 << u"unknown command"_s;
        QTest::newRow("import without category") << QStringList{u"import"_s, u"/tmp"_s} << 2 << u"--category"_s;
        QTest::newRow("approve of no book") << QStringList{u"approve"_s, u"99999"_s} << 1 << u"no book"_s;
        QTest::newRow("delete of no book") << QStringList{u"delete-book"_s, u"99999"_s} << 1 << u"no book"_s;
        QTest::newRow("disable of no user") << QStringList{u"disable-user"_s, u"nobody"_s} << 1 << u"no user"_s;
        QTest::newRow("port in use") << QStringList{u"--port"_s, u"PORT"_s} << 1 << u"in use"_s;
        QTest::newRow("data folder is a file") << QStringList{u"--data"_s, u"FILE"_s} << 1 << u"not a folder"_s;
        // Addresses are echoed without their password (hunter2), however they are written.
        QTest::newRow("database unreachable") << QStringList{u"--database"_s, u"postgresql://u:hunter2@127.0.0.1:1/none"_s}
                                              << 1 << u"cannot open the database postgresql://u@127.0.0.1:1/none"_s;
        QTest::newRow("database address malformed") << QStringList{u"--database"_s, u"postgresql://u:hun@ter2@h:port/none"_s}
                                                     << 1 << u"not a database address"_s;
        QTest::newRow("database on a Unix socket") << QStringList{u"--database"_s, u"postgresql:///none?host=/nonexistent"_s}
                                                   << 1 << u"cannot open the database postgresql:///none?host=/nonexistent"_s;
        QTest::newRow("backup of a shared catalogue") << QStringList{u"--database"_s, u"postgresql://u:hunter2@h/db"_s, u"backup"_s, u"/tmp/b"_s}
                                                      << 1 << u"pg_dump --format=custom"_s;
        QTest::newRow("key without certificate") << QStringList{u"--tls-key"_s, u"FILE"_s} << 2 << u"--tls-cert"_s;
        QTest::newRow("migrate without target") << QStringList{u"migrate"_s, u"--from"_s, u"sqlite:/x"_s} << 2 << u"--to"_s;
    }
    void commandLine_errors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QTcpServer occupied;
        QVERIFY(occupied.listen(QHostAddress::LocalHost));
        const QString file = m_dir.filePath(u"plain-file"_s);
        QVERIFY(TestSupport::writeFile(file, {}));
        arguments.replaceInStrings(u"PORT"_s, QString::number(occupied.serverPort())).replaceInStrings(u"FILE"_s, file);
        if (!arguments.contains(u"--data"_s))
            arguments = QStringList{u"--data"_s, m_dir.filePath(u"cli"_s)} + arguments;
        const LiveServer::Result r = LiveServer::run(binDir(), arguments);
        QTEST(r.exitCode, "exitCode");
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY2(!(r.out + r.err).contains(u"hunter2"_s) && !r.err.contains(u"ter2"_s), qPrintable(r.err));
    }

    // Two servers on one PostgreSQL database and one book folder serve as one; a restart of
    // the database fails requests cleanly until they recover by themselves. A single-machine
    // catalogue moves into PostgreSQL with its logins.
    void postgres_twoServersAndMigration()
    {
        if (PgCluster::programs().isEmpty() || !QSqlDatabase::isDriverAvailable(u"QPSQL"_s))
            QSKIP("PostgreSQL or Qt's QPSQL driver is not installed");
        PgCluster pg;
        QString error;
        QVERIFY2(pg.create(&error), qPrintable(error));
        const QString database = pg.createDatabase(u"nodes"_s, &error);
        QVERIFY2(!database.isEmpty(), qPrintable(error));
        const auto node = [&](const QString &data, const QString &db, const QString &books) {
            return QStringList{u"--data"_s, m_dir.filePath(data), u"--database"_s, db, u"--books"_s, books, u"--no-log"_s};
        };
        const QString shared = m_dir.filePath(u"shared-books"_s);
        LiveServer a, b;
        const QString logA = m_dir.filePath(u"node-a.log"_s);
        START(a, node(u"node-a"_s, database, shared).replaceInStrings(u"--no-log"_s, u"--log"_s) << logA);
        START(b, node(u"node-b"_s, database, shared) + QStringList{u"--trusted-proxy"_s, u"127.0.0.1"_s});
        QVERIFY2(!b.output().contains(u"already exists"_s), qPrintable(b.output()));
        const QByteArray check = "/readerserver/userinfo.asp?action=check";
        const auto field = [&](const LiveServer &to, const QByteArray &cookie, const QString &name) {
            return values(body(send(to.port(), check, cookie)), name).value(0);
        };

        const QByteArray cookie = login(a, "walker");
        QVERIFY(!cookie.isEmpty());
        QCOMPARE(field(b, cookie, u"logininfo"_s), u"1|已登录"_s);
        // A place kept through one server is read through the other.
        QCOMPARE(values(body(send(a.port(), "/folioway/sync/v1/push", cookie, kSyncPush)), u"result"_s), QStringList{u"stored"_s});
        QCOMPARE(values(body(send(b.port(), kSyncPull, cookie)), u"payload"_s), QStringList{u"第十二回"_s});
        const QByteArray book = "第一章 两台服务器\r\n" + QByteArray(5000, 'x');
        const QByteArray uploaded =
            send(a.port(), "/readerserver/uploadbook.asp", cookie, uploadForm("nodes.txt", book, "nodesbook"));
        QVERIFY2(rawBody(uploaded).startsWith(u"1|"), uploaded.constData());
        const QString id = values(body(send(b.port(), "/readerserver/listuserbook.asp?uname=walker", cookie)), u"id"_s).value(0);
        QVERIFY(!id.isEmpty());
        const LiveServer::Result approved =
            LiveServer::run(binDir(), node(u"node-cli"_s, database, shared) + QStringList{u"approve"_s, id});
        QVERIFY2(approved.exitCode == 0, qPrintable(approved.err));
        const QByteArray search = "/readerserver/listbook.asp?action=search&key=nodesbook";
        const QStringList urls = values(body(send(b.port(), search)), u"downurl"_s);
        QCOMPARE(urls.size(), 1);
        QCOMPARE(body(send(b.port(), urls[0].toUtf8())), book);
        // Promotion visits through a proxy in front of the second server count per reader.
        const int before = field(a, cookie, u"usermoney"_s).toInt();
        const QByteArray uid = field(a, cookie, u"uid"_s).toUtf8();
        for (const QByteArray reader : {"198.51.100.1", "198.51.100.1", "198.51.100.2"})
            send(b.port(), "/readerserver/?uid=" + uid, {}, {}, "X-Forwarded-For: 203.0.113.9, " + reader + "\r\n");
        QCOMPARE(field(a, cookie, u"usermoney"_s).toInt(), before + 2);
        send(b.port(), "/readerserver/userinfo.asp?action=logout", cookie);
        QCOMPARE(field(a, cookie, u"logininfo"_s), u"0|请先登录"_s);

        QVERIFY(pg.stop());
        QVERIFY(send(a.port(), search).startsWith("HTTP/1.1 503"));
        QVERIFY(send(b.port(), check, cookie).startsWith("HTTP/1.1 503"));
        QVERIFY2(pg.start(&error), qPrintable(error));
        for (LiveServer *server : {&a, &b}) {
            QDeadlineTimer generous(30000);
            QStringList found;
            while (found.isEmpty() && !generous.hasExpired())
                found = values(body(send(server->port(), search)), u"downurl"_s);
            QCOMPARE(found, urls);
        }
        // One line when the database went away, one when it came back.
        const QByteArray lines = TestSupport::readFile(logA);
        QVERIFY2(lines.count("database lost: ") == 1 && lines.count("database back: ") == 1, lines.right(2000).constData());

        // Servers starting together on a new database create its tables once, one after another.
        const QString together = pg.createDatabase(u"together"_s, &error);
        std::vector<std::unique_ptr<QProcess>> starts;
        for (int i = 0; i < 4; ++i) {
            starts.push_back(std::make_unique<QProcess>());
            starts.back()->start(LiveServer::binary(binDir()), node(u"together-%1"_s.arg(i), together, shared) << u"users"_s);
        }
        for (auto &p : starts)
            QVERIFY2(p->waitForFinished(60000) && p->exitCode() == 0, p->readAllStandardError().constData());

        // The single-machine server of this suite, moved with a remembered login.
        const QByteArray migrant = login(m_server, "migrant");
        send(m_server.port(), "/folioway/sync/v1/push", migrant, kSyncPush);
        const QString target = pg.createDatabase(u"migrated"_s, &error);
        const QStringList migrate{u"migrate"_s, u"--from"_s, u"sqlite:"_s + m_dir.filePath(u"data/catalogue.db"_s),
                                  u"--to"_s, target};
        const LiveServer::Result moved = LiveServer::run(binDir(), migrate);
        QVERIFY2(moved.exitCode == 0, qPrintable(moved.err));
        QCOMPARE(LiveServer::run(binDir(), migrate).exitCode, 1); // the target is no longer empty
        LiveServer c;
        START(c, node(u"node-c"_s, target, m_dir.filePath(u"data/books"_s)));
        const QByteArray list = "/readerserver/listbook.asp?action=list&page=2";
        QCOMPARE(body(send(c.port(), list)), body(send(m_server.port(), list)));
        QCOMPARE(body(send(c.port(), check, migrant)),
                 body(send(m_server.port(), check, migrant)).replace(QByteArray::number(m_server.port()), QByteArray::number(c.port())));
        QVERIFY(!login(c, "newcomer").isEmpty());
        const QByteArray kept = body(send(c.port(), kSyncPull, migrant));
        QVERIFY2(kept.contains("第十二回"), kept.constData());
        QCOMPARE(kept, body(send(m_server.port(), kSyncPull, migrant)));
    }

    // What a push was answered for is kept through a server killed right after; the same push
    // sent again, as after a connection dropped before its answer, changes nothing.
    void sync_keptThroughAKilledServer()
    {
        LiveServer server;
        const QStringList arguments{u"--data"_s, m_dir.filePath(u"sync"_s), u"--no-log"_s};
        START(server, arguments);
        const QByteArray cookie = login(server, "reader");
        QCOMPARE(values(body(send(server.port(), "/folioway/sync/v1/push", cookie, kSyncPush)), u"result"_s), QStringList{u"stored"_s});
        server.kill();
        LiveServer restarted;
        START(restarted, arguments);
        const QByteArray again = send(restarted.port(), "/folioway/sync/v1/push", cookie, kSyncPush);
        QVERIFY2(values(body(again), u"result"_s) == QStringList{u"same"_s}, again.constData());
        const QByteArray pulled = body(send(restarted.port(), kSyncPull, cookie));
        QCOMPARE(values(pulled, u"payload"_s), QStringList{u"第十二回"_s});
        QCOMPARE(values(pulled, u"last"_s), QStringList{u"1"_s});
    }

    void commandLine_import()
    {
        const QString folder = m_dir.filePath(u"import"_s);
        QVERIFY(TestSupport::writeFile(folder + u"/《大道朝天》作者：猫腻.txt"_s, "a"));
        QVERIFY(TestSupport::writeFile(folder + u"/子目录/无名书.ZIP"_s, DemoCatalogue::zipArchive({{u"x/无名书.txt"_s, "b"}})));
        QVERIFY(TestSupport::writeFile(folder + u"/notes.doc"_s, "c"));
        // Named on a Chinese system (GBK bytes), and with a mark some readers take for a byte order.
        const int fd = ::open((QFile::encodeName(folder) + '/' + FormCodec::toGb18030(u"凡人修仙传.txt"_s)).constData(),
                              O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0 && ::write(fd, "d", 1) == 1 && ::close(fd) == 0);
        QVERIFY(TestSupport::writeFile(folder + u"/\uFFFE标记.txt"_s, "e"));
        const QString data = m_dir.filePath(u"imported"_s);
        const QStringList import{u"--data"_s, data, u"import"_s, folder, u"--category"_s, u"历史军事"_s};
        const LiveServer::Result r = LiveServer::run(binDir(), import);
        QVERIFY2(r.exitCode == 0 && r.out.contains(u"imported 4 books"_s), qPrintable(r.out + r.err));
        const LiveServer::Result again = LiveServer::run(binDir(), import);
        QVERIFY2(again.out.contains(u"imported 0 books, skipped 4"_s), qPrintable(again.out));
        QVERIFY(again.out.contains(u"skipped: "_s + folder + u"/《大道朝天》作者：猫腻.txt"_s));

        LiveServer second;
        START(second, {u"--data"_s, data});
        const QByteArray xml = body(send(second.port(), "/readerserver/listbook.asp?action=list&type=" + QUrl::toPercentEncoding(u"历史军事"_s)));
        QCOMPARE(values(xml, u"name"_s) + values(xml, u"author"_s),
                 (QStringList{u"标记"_s, u"无名书"_s, u"大道朝天"_s, u"凡人修仙传"_s, u"佚名"_s, u"佚名"_s, u"猫腻"_s, u"佚名"_s}));
        for (const QString &address : values(xml, u"downurl"_s))
            QVERIFY2(send(second.port(), QUrl::toPercentEncoding(address, "/")).startsWith("HTTP/1.1 200"), qPrintable(address));
    }

    // Reading apps see the catalogue as OPDS feeds: a real Atom parser reads every feed, follows
    // its pages, downloads and search, and finds an upload with markup in its title and summary.
    void opds_readByAFeedParser()
    {
        // Debian's python3-feedparser serves the system interpreter only.
        const QString python = QStandardPaths::findExecutable(u"python3"_s, {u"/usr/bin"_s});
        if (python.isEmpty() || QProcess::execute(python, {u"-c"_s, u"import feedparser"_s}) != 0)
            QSKIP("python3-feedparser is not installed");
        const QByteArray cookie = login(m_server, "opdsreader");
        QByteArray form = uploadForm("u.txt", u"书\n\n第一章 以 UTF-8 保存"_s.toUtf8(), FormCodec::toGb18030(u"<i>&amp;\"书\x01名\"'"_s));
        form.chop(2);
        form += "\r\nContent-Disposition: form-data; name=\"smemo\"\r\n\r\n" + FormCodec::toGb18030(u"简介 <b>粗</b> & \x02完"_s) +
                "\r\n--B\r\nContent-Disposition:form-data;name=\"file2\";filename=\"c.gif\"\r\n\r\n" + kGif + "\r\n--B--";
        QVERIFY(rawBody(send(m_server.port(), "/readerserver/uploadbook.asp", cookie, form)).startsWith(u"1|"));
        const QString id = values(body(send(m_server.port(), "/readerserver/listuserbook.asp?uname=opdsreader", cookie)), u"id"_s).value(0);
        send(m_server.port(), "/opds/new"); // cached until the catalogue changes
        QCOMPARE(LiveServer::run(binDir(), {u"--data"_s, m_dir.filePath(u"data"_s), u"approve"_s, id}).exitCode, 0);
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(python, {QStringLiteral(FOLIOWAY_OPDS_CHECK), m_server.baseUrl(), u"&amp;"_s, u"<i>&amp;\"书名\"'"_s,
                             u"简介 <b>粗</b> & 完"_s});
        QVERIFY(check.waitForFinished(120000));
        QVERIFY2(check.exitCode() == 0, check.readAll().constData());
    }
};

QTEST_GUILESS_MAIN(TestServerLive)
#include "tst_server_live.moc"
