// The spawned file job: conversion, engine pass, clean-up of the transcript,
// the kept audio, the save, and one final event however it ends.
#pragma once

#include "capture/activity.h"
#include "core/app.h"
#include "engine/polish_slot.h"
#include "file_job/file_job.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

namespace file_job {

struct FileJob {
    std::string id;
    std::string title;
    FileTranscribeOptions opts;
    engine::polish::PolishJob polish;
    std::shared_ptr<FileTranscribeState> files;
    LibraryServices services;
    // The job's claim on the activity, let go at its clean-up.
    capture::ActivityHold activity;
};

// Runs the job to its end. Its outcome is either "file-transcribe:finished"
// or "file-transcribe:failed"; the scratch audio is removed and the job's id
// and slot released (when they are still its own) before either.
asio::awaitable<void> run_file_job(core::App& app, FileJob job);

}  // namespace file_job
