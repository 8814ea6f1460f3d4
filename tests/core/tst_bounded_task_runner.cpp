/*
 * Checks a runner that starts task factories in order within a fixed number of slots and delivers
 * results in completion order. Gates builds coroutines that park on a completer, so a test chooses
 * which one ends next and then reads from the shared counters what the runner started. A reader
 * calls next() repeatedly until it yields nullopt, the sign of a closed stream. The coroutines
 * keep a raw pointer to their Gates object, so it is declared before the runner and outlives it.
 */
#include "core/bounded_task_runner.h"
#include "support/await_task.h"

#include <QTest>

// Tasks that finish when the test opens their gate, so the test decides the completion order.
struct Gates {
    int running = 0;
    // High-water mark of running; with 10 tasks and 3 slots it has to end at exactly 3.
    int maxRunning = 0;
    QList<int> started;
    // Indexed by task id. This holds while tasks() is called once per object, because it appends
    // here but numbers ids from 0.
    QList<Completer<int>> gates;

    // A static function with value parameters: id and gate are copied into the coroutine frame, so
    // they survive even if the factory's closure is gone.
    static QCoro::Task<int> gated(Gates *self, int id, Completer<int> gate) {
        self->started.append(id);
        self->running += 1;
        self->maxRunning = std::max(self->maxRunning, self->running);
        const int value = co_await gate;
        self->running -= 1;
        co_return value;
    }

    std::vector<BoundedTaskRunner<int>::TaskFactory> tasks(int count) {
        std::vector<BoundedTaskRunner<int>::TaskFactory> out;
        for (int id = 0; id < count; ++id) {
            gates.append(Completer<int>());
            // The factory's copy of the completer shares its result with the list entry, so open()
            // reaches the parked coroutine.
            out.emplace_back([this, id, gate = gates.last()] { return gated(this, id, gate); });
        }
        return out;
    }
    // The value is the id itself, which lets a test compare results directly with the order of
    // finishing.
    void open(int id) { gates[id].complete(id); }
};

class TestBoundedTaskRunner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void limitAndCompletionOrder_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("limit");
        QTest::newRow("more tasks than slots") << 10 << 3;
        QTest::newRow("one at a time") << 4 << 1;
        QTest::newRow("fewer tasks than slots") << 2 << 5;
    }
    void limitAndCompletionOrder() {
        QFETCH(int, count);
        QFETCH(int, limit);
        Gates g;
        BoundedTaskRunner<int> runner;
        runner.start(limit, g.tasks(count));
        // Checked before any await, so start() itself has to fill the slots.
        QCOMPARE(g.started.size(), std::min(count, limit));

        // Always finish the task that started last, so completion order differs from start order.
        QList<int> finished;
        QList<int> results;
        while (finished.size() < count) {
            int last = -1;
            // Started ids are in start order, so the last unfinished one wins. With 10 tasks and 3
            // slots the finishing order is 2, 3, 4 and so on up to 9, then 1, then 0.
            for (int id : g.started)
                if (!finished.contains(id))
                    last = id;
            // Still -1 if no started task is unfinished, meaning the runner stalled; stopping here
            // keeps -1 from being used as an index.
            QVERIFY(last >= 0);
            g.open(last);
            finished.append(last);
            const auto result = awaitTask(runner.next());
            QVERIFY(result);
            results.append(*result);
            // Each finished task frees one slot: after the first of 10 tasks with limit 3, four
            // have started.
            QCOMPARE(g.started.size(), std::min(count, limit + int(finished.size())));
        }
        QCOMPARE(results, finished);
        QCOMPARE(g.maxRunning, std::min(count, limit));
        QCOMPARE(awaitTask(runner.next()), std::nullopt);
        QVERIFY(runner.isClosed());
    }

    void instantTasksAndFailures() {
        std::vector<BoundedTaskRunner<int>::TaskFactory> tasks;
        for (int id = 0; id < 4; ++id)
            tasks.emplace_back([id]() -> QCoro::Task<int> {
                // No task here suspends, so even with two slots the outcomes arrive in id order:
                // 0, the error, 20, 30, then the end.
                if (id == 1)
                    throw StateError(QStringLiteral("probe broke"));
                co_return id * 10;
            });
        BoundedTaskRunner<int> runner;
        runner.start(2, std::move(tasks));
        QCOMPARE(awaitTask(runner.next()), 0);
        // A failed task's error takes its place; the others still arrive.
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(runner.next()));
        QCOMPARE(awaitTask(runner.next()), 20);
        QCOMPARE(awaitTask(runner.next()), 30);
        QCOMPARE(awaitTask(runner.next()), std::nullopt);
    }

    void cancelWithoutRunningWorkerClosesAtOnce() {
        BoundedTaskRunner<int> idle;
        idle.cancel();
        QVERIFY(idle.isClosed());
        QCOMPARE(awaitTask(idle.next()), std::nullopt);

        BoundedTaskRunner<int> empty;
        // With no tasks there is nothing to wait for, so the stream closes inside start(), before
        // any reader asks.
        empty.start(3, {});
        QVERIFY(empty.isClosed());
        QCOMPARE(awaitTask(empty.next()), std::nullopt);
    }

    void cancelWithRunningWorkersClosesWhenOneFinishes() {
        Gates g;
        BoundedTaskRunner<int> runner;
        runner.start(2, g.tasks(5));
        g.open(0);
        QCOMPARE(awaitTask(runner.next()), 0); // task 2 took the free slot
        QCOMPARE(g.started, (QList<int>{0, 1, 2}));

        // A reader already waiting when the stream closes gets the end, as does every later one.
        auto waiting = runner.next();
        runner.cancel();
        // Tasks 1 and 2 are still parked, so cancelling alone does not close the stream.
        QVERIFY(!runner.isClosed());
        // Task 2 finishes with value 2, but the waiting reader gets the end instead: results after
        // a cancel are dropped.
        g.open(2);
        QCOMPARE(awaitTask(std::move(waiting)), std::nullopt);
        QVERIFY(runner.isClosed());

        // Task 1 outlives the closed stream. Its late result must not reappear, while the running
        // count still has to fall to 0.
        g.open(1);
        QCoreApplication::processEvents();
        QCOMPARE(awaitTask(runner.next()), std::nullopt);
        QCOMPARE(g.started, (QList<int>{0, 1, 2})); // the queued tasks never ran
        QCOMPARE(runner.running(), 0);
    }

    void startsOnce() {
        BoundedTaskRunner<int> runner;
        // A start with an empty list counts as the one allowed start, although it closes the
        // runner at once.
        runner.start(1, {});
        QVERIFY_THROWS_EXCEPTION(StateError, runner.start(1, {}));
        BoundedTaskRunner<int> noSlots;
        QVERIFY_THROWS_EXCEPTION(StateError, noSlots.start(0, {}));
    }
};

QTEST_GUILESS_MAIN(TestBoundedTaskRunner)
#include "tst_bounded_task_runner.moc"
