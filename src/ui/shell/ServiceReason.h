#pragma once

#include <QString>

// Why a request to the cloud service did not reach it or was not answered
// in time, in words a person reads below a failure's own text; empty when
// the service answered.
QString serviceUnreachedReason(int code);

// The reason below a failure's text for a request that ended with a loader
// code: the unreached reasons above, a lost answer's, else the status the
// service answered with; empty for 0.
QString serviceFailureReason(int code);

// Whether a command's answer was lost after the command went out: the
// service may have carried it out, and a page says so rather than that it
// failed.
bool serviceAnswerLost(int code);
// What a page says of such a command, in words a person reads below its
// own text.
QString serviceAnswerLostReason();
