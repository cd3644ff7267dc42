#pragma once

// Every public class of the toolkit.
#include "streamkit/BasicTaskScheduler.h"
#include "streamkit/BasicUsageEnvironment.h"
#include "streamkit/Boolean.h"
#include "streamkit/FramedSource.h"
#include "streamkit/Groupsock.h"
#include "streamkit/MatroskaDemux.h"
#include "streamkit/MatroskaFile.h"
#include "streamkit/MediaSession.h"
#include "streamkit/MediaSink.h"
#include "streamkit/MediaSource.h"
#include "streamkit/Medium.h"
#include "streamkit/RTCPInstance.h"
#include "streamkit/RTPSink.h"
#include "streamkit/RTPSource.h"
#include "streamkit/TaskScheduler.h"
#include "streamkit/UsageEnvironment.h"
