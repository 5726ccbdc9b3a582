// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A core header that reaches up into a front end and into the toolkit.
#include <QObject>
#include "grabreel/app/Front.h"
