#pragma once

#include <qcoro/qcorotask.h>

class PersistenceService;

// Asks an instance already running on this computer to bring its window to the front. True when one
// answered; every failure (nothing listening, time limit, refusal, another certificate) means none.
QCoro::Task<bool> handOverToRunningInstance(PersistenceService &persistence);
