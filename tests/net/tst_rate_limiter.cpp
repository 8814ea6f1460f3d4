/*
 * Tests a rate limiter that gives each client key a bucket of tokens refilled over time. Apart
 * from the last test, time is a local variable read through a lambda, so moving the clock is an
 * assignment and no test sleeps. The table-driven test expands short scripts into timed requests
 * and checks each answer. The others also read the bucket map, to check what is stored after
 * refills, purges and evictions.
 */
#include "net/http/rate_limiter.h"

#include <QTest>

namespace {

// "ms+" / "ms-": a request at ms after the start that must be allowed / refused; "ms+*n" repeats it n times.
struct Step {
    int64_t atUs;
    bool allowed;
};

// Times in the script are milliseconds, but steps hold microseconds. "0+*10" has its star at index
// 2, so the step is "0+" and it is appended 10 times.
QList<Step> parseSteps(const QString &script) {
    QList<Step> steps;
    for (const QString &word : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype star = word.indexOf(QLatin1Char('*'));
        const QString step = star < 0 ? word : word.left(star);
        const int times = star < 0 ? 1 : word.mid(star + 1).toInt();
        const bool allowed = step.endsWith(QLatin1Char('+'));
        // Rounding, not truncating, keeps the last microsecond when the double product lands just
        // under a whole number: 999.999 must give 999999.
        const int64_t atUs = qRound64(step.chopped(1).toDouble() * 1000);
        for (int i = 0; i < times; ++i)
            steps.append({atUs, allowed});
    }
    return steps;
}

} // namespace

class TestRateLimiter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs this with tokenBucket() by the _data suffix and runs that once per row, so the
    // column names must match its QFETCH names.
    void tokenBucket_data() {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QString>("script");
        QTest::newRow("10/min: a burst of 10, the 11th refused") << 10 << "0+*10 0- 5999-";
        QTest::newRow("10/min: one more 6 s after the last refill")
            << 10 << "0+*10 0- 6000+ 6000- 11999- 12000+";
        QTest::newRow("8/min: 7 s add nothing, 1 s more adds one") << 8 << "0+*8 7000- 8000+ 8000-";
        // The 100 s gap is below the 120 s idle limit, so this row tests the cap: 100 s at 3 a
        // minute is worth 5 tokens, yet only 3 requests pass.
        QTest::newRow("refill never goes past capacity") << 3 << "0+ 100000+*3 100000-";
        QTest::newRow("silent for over 120 s: a full bucket") << 2 << "0+*2 0- 120000.001+*2 120000.001-";
        QTest::newRow("60/min: one per second") << 60 << "0+*60 0- 999.999- 1000+ 1000- 2500+ 2500-";
    }

    void tokenBucket() {
        QFETCH(int, capacity);
        QFETCH(QString, script);
        int64_t now = 0;
        // The lambda holds a reference, so now must be declared before the limiter and outlive it.
        RateLimiter limiter(capacity, [&now] { return now; });
        QCOMPARE(limiter.capacity(), capacity);
        int index = 0;
        for (const Step &step : parseSteps(script)) {
            now = step.atUs;
            // A failed check leaves the function, ending the row. The index counts expanded
            // requests from 0, so the refusal in "0+*10 0-" is request 10.
            QVERIFY2(limiter.allowRequest(QStringLiteral("192.168.1.20")) == step.allowed,
                     qPrintable(QStringLiteral("request %1 at %2 us").arg(index).arg(step.atUs)));
            ++index;
        }
    }

    void partialPeriodsKeepLastRefill() {
        int64_t now = 1'000'000;
        RateLimiter limiter(8, [&now] { return now; });
        const QString key = QStringLiteral("10.0.0.1");
        for (int i = 0; i < 8; ++i)
            QVERIFY(allowRequest(limiter, key));
        now += 7'000'000;
        QVERIFY(!allowRequest(limiter, key));
        QCOMPARE(limiter.buckets().at(key).tokens, 0);
        QCOMPARE(limiter.buckets().at(key).lastRefillUs, 1'000'000); // 7 s gave no whole token
        // 8 s at 8 a minute is 1.07 tokens, so one is added and spent at once. The refill time
        // becomes now, not the 7.5 s mark.
        now += 1'000'000;
        QVERIFY(allowRequest(limiter, key));
        QCOMPARE(limiter.buckets().at(key).lastRefillUs, now);
        QCOMPARE(limiter.buckets().at(key).tokens, 0);
    }

    void clientsHaveTheirOwnBucketsAndIdleOnesArePurged() {
        int64_t now = 0;
        RateLimiter limiter(1, [&now] { return now; });
        const QString a = QStringLiteral("10.0.0.1");
        const QString b = QStringLiteral("10.0.0.2");
        QVERIFY(limiter.allowRequest(a));
        QVERIFY(!limiter.allowRequest(a));
        now = 60'000'000;
        QVERIFY(limiter.allowRequest(b)); // a's refused request did not move its refill
        now = 120'000'000;
        QVERIFY(limiter.allowRequest(b)); // exactly 120 s is not "more than": a is kept
        QCOMPARE(limiter.buckets().size(), size_t(2));
        QCOMPARE(limiter.buckets().at(a).lastRefillUs, 0);
        now = 120'000'001;
        QVERIFY(!limiter.allowRequest(b));
        QCOMPARE(limiter.buckets().size(), size_t(1)); // a dropped
        QVERIFY(limiter.buckets().count(b));
    }

    // Many client addresses within the idle time: the map stops at its cap, the client heard from longest
    // ago makes room, and a refused client keeps its empty bucket.
    void bucketsAreCappedAtTheirLimit() {
        int64_t now = 0;
        RateLimiter limiter(1, [&now] { return now; });
        const auto client = [](std::size_t i) {
            return QStringLiteral("10.%1.%2.1").arg(i / 256).arg(i % 256);
        };
        for (std::size_t i = 0; i < RateLimiter::maxBuckets; ++i) {
            // A different time for each client makes client 0 the one heard from longest ago,
            // hence the one evicted below.
            now = int64_t(i);
            QVERIFY(limiter.allowRequest(client(i)));
        }
        QCOMPARE(limiter.buckets().size(), RateLimiter::maxBuckets);
        QVERIFY(!limiter.allowRequest(client(RateLimiter::maxBuckets - 1)));
        now = int64_t(RateLimiter::maxBuckets);
        QVERIFY(limiter.allowRequest(client(RateLimiter::maxBuckets)));
        QCOMPARE(limiter.buckets().size(), RateLimiter::maxBuckets);
        QVERIFY(!limiter.buckets().count(client(0)));
        QVERIFY(limiter.buckets().count(client(1)));
        // Had this bucket been evicted instead, the client would return with a full one and be
        // allowed.
        QVERIFY(!limiter.allowRequest(client(RateLimiter::maxBuckets - 1)));
    }

    // With the real clock, 3 a minute means 20 s per token, so the fourth request is refused as
    // long as the calls take less than that.
    void defaultClockWorks() {
        RateLimiter limiter(3);
        for (int i = 0; i < 3; ++i)
            QVERIFY(limiter.allowRequest(QStringLiteral("127.0.0.1")));
        QVERIFY(!limiter.allowRequest(QStringLiteral("127.0.0.1")));
    }
};

QTEST_GUILESS_MAIN(TestRateLimiter)
#include "tst_rate_limiter.moc"
