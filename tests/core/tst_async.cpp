/*
 * Checks the small async building blocks: completers, a serial queue, a time limit, wrappers that
 * turn failures into log lines, random identifiers and string comparison. Most tests build
 * coroutines as lambdas and drive them from plain code through awaitTask, which returns the result
 * or rethrows the coroutine's exception. Short real timers supply the suspension points, so these
 * tests depend on a running event loop. Where logging matters, the LogCapture is created before
 * the code that logs and is read afterwards by logger name and level.
 */
#include "core/completer.h"
#include "core/secure_random.h"
#include "core/serial_runner.h"
#include "core/task_util.h"
#include "support/await_task.h"
#include "support/log_capture.h"

#include <QRegularExpression>
#include <QTest>
#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;

class TestAsync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void completerDeliversValueOrError() {
        Completer<int> c;
        // The lambda completes its own copy, yet the await on another copy ends, so copies share
        // one result. The 5 ms delay makes the first await begin while there is no value.
        QTimer::singleShot(5, [c]() mutable { c.complete(7); });
        QCOMPARE(awaitTask(([c]() -> QCoro::Task<int> { co_return co_await c; })()), 7);
        QVERIFY(!c.complete(8)); // the first result stays
        // Reading does not consume the result: a second await after completion still gives 7, not
        // the rejected 8.
        QCOMPARE(awaitTask(([c]() -> QCoro::Task<int> { co_return co_await c; })()), 7);

        Completer<> failing;
        // The error is set before anyone awaits, which covers a completer that has already failed
        // when its reader arrives.
        failing.completeError(std::make_exception_ptr(StateError(QStringLiteral("no"))));
        QVERIFY_THROWS_EXCEPTION(StateError,
                                 awaitTask(([failing]() -> QCoro::Task<> { co_await failing; })()));
    }

    void serialRunnerKeepsOrderThroughFailures() {
        SerialRunner runner;
        QStringList events;
        // Returns a factory, not a started task, so the runner decides when the body begins.
        // Captures live in the closure and not in the coroutine frame, so the closure has to stay
        // alive until the task ends.
        auto step = [&events](QString name, std::chrono::milliseconds delay, bool fail) {
            return [&events, name, delay, fail]() -> QCoro::Task<QString> {
                events << name + QStringLiteral(" start");
                co_await QCoro::sleepFor(delay);
                events << name + QStringLiteral(" end");
                if (fail)
                    throw StateError(name);
                co_return name;
            };
        };
        // The slow first operation must still finish before the quick ones start.
        auto a = runner.run(step(QStringLiteral("a"), 30ms, true));
        auto b = runner.run(step(QStringLiteral("b"), 1ms, false));
        auto c = runner.run(step(QStringLiteral("c"), 0ms, false));
        QVERIFY(runner.busy());
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(std::move(a)));
        // Awaiting c before b shows that the runner sets the order, not the reader; b has finished
        // by then and its result is still there to collect.
        QCOMPARE(awaitTask(std::move(c)), QStringLiteral("c"));
        QCOMPARE(awaitTask(std::move(b)), QStringLiteral("b"));
        QCOMPARE(events, (QStringList{"a start", "a end", "b start", "b end", "c start", "c end"}));
        QVERIFY(!runner.busy());
    }

    void timeLimit() {
        auto slow = []() -> QCoro::Task<int> {
            co_await QCoro::sleepFor(200ms);
            co_return 1;
        };
        // The exception must come from the limit at 10 ms, long before the 200 ms sleep could
        // return 1.
        QVERIFY_THROWS_EXCEPTION(TimeoutError, awaitTask(withTimeLimit(slow(), 10ms)));
        auto quick = []() -> QCoro::Task<int> { co_return 2; };
        QCOMPARE(awaitTask(withTimeLimit(quick(), 1000ms)), 2);
        auto failing = []() -> QCoro::Task<> {
            co_await QCoro::sleepFor(1ms);
            throw StateError(QStringLiteral("broken"));
        };
        // An error raised within the limit comes through with its own type instead of turning into
        // a TimeoutError.
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(withTimeLimit(failing(), 1000ms)));
    }

    void cleanupStepLogsTypeAndGoesOn() {
        LogCapture capture;
        const Logger log(QStringLiteral("WebcamSession"));
        bool secondRan = false;
        // Lambdas are bound to names before co_await: g++ 12 destroys closure temporaries of a co_await
        // expression twice.
        std::function<QCoro::Task<>()> failing = []() -> QCoro::Task<> {
            // The co_return below is not reached, but it makes the lambda a coroutine. Without it
            // the exception would leave the call itself instead of being stored in the task.
            throw TimeoutError(QStringLiteral("late"));
            co_return;
        };
        std::function<QCoro::Task<>()> passing = [&]() -> QCoro::Task<> {
            secondRan = true;
            co_return;
        };
        auto sequence = [&]() -> QCoro::Task<> {
            co_await runCleanupStep(log, QStringLiteral("HTTPS server"), failing);
            co_await runCleanupStep(log, QStringLiteral("Artifact transfer"), passing);
        };
        awaitTask(sequence());
        QVERIFY(secondRan);
        // The line carries the step name and the exception type; the exception's own text, "late",
        // is left out.
        QCOMPARE(capture.messages(QStringLiteral("WebcamSession"), LogLevel::Warning),
                 QStringList{QStringLiteral("HTTPS server cleanup failed (TimeoutError)")});
    }

    void detachedFailureIsLogged() {
        LogCapture capture;
        // The sleep moves the throw to a time after detachTask has returned, so no caller is left
        // to catch it.
        detachTask(([]() -> QCoro::Task<> {
                       co_await QCoro::sleepFor(1ms);
                       throw StateError(QStringLiteral("boom"));
                   })(),
                   Logger(QStringLiteral("Init")), QStringLiteral("Background step"));
        // Nothing awaits the detached task, so the test polls until the line appears. Here the
        // exception's text is logged, unlike in a cleanup step.
        QTRY_COMPARE(capture.messages(QStringLiteral("Init"), LogLevel::Warning),
                     QStringList{QStringLiteral("Background step: boom")});
    }

    void randomIdsAndTokens() {
        static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
        static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        QVERIFY(hex32.match(newRandomId()).hasMatch());
        QVERIFY(token.match(newToken()).hasMatch());
        QVERIFY(newRandomId() != newRandomId());
        QVERIFY(newToken() != newToken());
    }

    void constantTimeCompare_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << "abc"
                              << "abc" << true;
        QTest::newRow("last differs") << "abc"
                                      << "abd" << false;
        // A comparison bounded by the shorter length would see three equal characters and wrongly
        // accept this pair.
        QTest::newRow("prefix") << "abc"
                                << "abcd" << false;
        QTest::newRow("both empty") << ""
                                    << "" << true;
    }
    void constantTimeCompare() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, equal);
        QCOMPARE(constantTimeEquals(a, b), equal);
    }
};

QTEST_GUILESS_MAIN(TestAsync)
#include "tst_async.moc"
