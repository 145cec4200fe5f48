// The QXT processing queue.
#include "processor/frame/qxt_queue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "fakes.h"

using namespace qx;
using namespace qx::frame;
using namespace qx::test;

namespace {

class QueueTest : public ::testing::Test {
protected:
    // Pops and runs until empty, as the driver does.
    void Drain() {
        uint32_t remaining = 0;
        do {
            if (QxtObject* q = queue.Pop(&remaining)) q->ProcessingStep();
        } while (remaining > 0);
    }
    LogFixture log;
    QxtQueue queue;
    std::vector<int> journal;
};

TEST_F(QueueTest, The201stRequestIsLoggedAsFullButStillGetsItsStepInOrder) {
    std::vector<std::unique_ptr<FakeQxt>> qxts;
    for (int i = 0; i < 201; ++i) qxts.push_back(std::make_unique<FakeQxt>(i, 6, &journal));
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(queue.Request(qxts[i].get()));
    EXPECT_EQ(log.Count("QXT_FIFO full error"), 0);
    EXPECT_FALSE(queue.Request(qxts[200].get()));
    EXPECT_EQ(log.Count("RequestQXTprocessingTime: QXT_FIFO full error"), 1);
    EXPECT_TRUE(queue.event().IsSet()) << "the event is set after an overflow too";
    EXPECT_EQ(queue.count(), 200u);
    Drain();
    std::vector<int> expected(201);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(queue.count(), 0u);
}

TEST_F(QueueTest, EachRequestGivesOneStepEvenForTheSameObject) {
    FakeQxt a(1, 6, &journal), b(2, 6, &journal);
    queue.Request(&a);
    queue.Request(&b);
    queue.Request(&a);
    queue.Request(&a);
    Drain();
    EXPECT_EQ(journal, (std::vector<int>{1, 2, 1, 1}));
}

TEST_F(QueueTest, OverflowedRequestsOfSeveralObjectsAreAllServed) {
    FakeQxt filler(0, 6), a(1, 6), b(2, 6);
    for (int i = 0; i < 200; ++i) queue.Request(&filler);
    for (QxtObject* q : {&a, &b, &a, &b, &a}) queue.Request(q);
    EXPECT_EQ(log.Count("QXT_FIFO full error"), 5);
    // A place that comes free is refilled from the overflow at once.
    uint32_t remaining = 0;
    queue.Pop(&remaining)->ProcessingStep();
    EXPECT_EQ(remaining, 200u);
    Drain();
    EXPECT_EQ(filler.steps, 200);
    EXPECT_EQ(a.steps, 3);
    EXPECT_EQ(b.steps, 2);
    queue.Request(&a);
    Drain();
    EXPECT_EQ(a.steps, 4);
}

TEST_F(QueueTest, InitEmptiesTheRingAndTheOverflow) {
    FakeQxt a(1, 6, &journal);
    for (int i = 0; i < 203; ++i) queue.Request(&a);
    queue.Init();
    uint32_t remaining = 7;
    EXPECT_EQ(queue.Pop(&remaining), nullptr);
    EXPECT_EQ(remaining, 0u);
    queue.Request(&a);
    Drain();
    EXPECT_EQ(a.steps, 1);
}

TEST_F(QueueTest, RequestQXTprocessingTimeUsesTheInstalledQueue) {
    FakeQxt a;
    RequestQXTprocessingTime(&a);  // none installed: nothing happens
    InstallQxtQueue(&queue);
    RequestQXTprocessingTime(&a);
    InstallQxtQueue(nullptr);
    EXPECT_EQ(queue.count(), 1u);
}

// A thread giving many ports an input at once: its requests wait for the end
// of its batch, then all reach the ring in order with one wake-up; another
// thread's requests are never held.
TEST_F(QueueTest, ABatchHoldsItsThreadsRequestsUntilItEnds) {
    FakeQxt a(1, 6, &journal), b(2, 6, &journal), c(3, 6, &journal);
    InstallQxtQueue(&queue);
    {
        QxtRequestBatch batch;
        RequestQXTprocessingTime(&a);
        RequestQXTprocessingTime(&b);
        {
            QxtRequestBatch nested;
            RequestQXTprocessingTime(&a);
        }
        EXPECT_EQ(queue.count(), 0u);
        EXPECT_FALSE(queue.event().IsSet());
        std::thread([&] { RequestQXTprocessingTime(&c); }).join();
        EXPECT_EQ(queue.count(), 1u);
    }
    EXPECT_EQ(queue.count(), 4u);
    Drain();
    EXPECT_EQ(journal, (std::vector<int>{3, 1, 2, 1}));

    // More than the ring holds: every request still gets its step, in order.
    std::vector<std::unique_ptr<FakeQxt>> qxts;
    journal.clear();
    for (int i = 0; i < 250; ++i) qxts.push_back(std::make_unique<FakeQxt>(i, 6, &journal));
    {
        QxtRequestBatch batch;
        for (auto& q : qxts) RequestQXTprocessingTime(q.get());
    }
    InstallQxtQueue(nullptr);
    EXPECT_EQ(log.Count("QXT_FIFO full error"), 50);
    Drain();
    std::vector<int> expected(250);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(journal, expected);
}

}  // namespace
