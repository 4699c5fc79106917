/*
 * Builds the title from the plug-in name, the preset name when there is one and the performance
 * description, and draws the accumulated picture. It then writes the picture as PNG through a
 * PendingFile for job.spectrogram, reporting an open, write or encoding failure in that order.
 */
#include "SpectrogramFile.h"

#include "Messages.h"

juce::String drawPicture (Job& job, const juce::String& pluginName, const Performance& performance)
{
    const juce::String separator { juce::CharPointer_UTF8 ("  \xc2\xb7  ") };
    const auto title = pluginName + (job.presetName.isEmpty() ? juce::String() : separator + job.presetName) + separator
                       + performance.description;
    const auto image = job.picture->draw (title);
    // job.picture is empty from here on.
    job.picture.reset();

    job.pictureFile = std::make_unique<PendingFile> (job.spectrogram);
    if (job.pictureFile->openError().isNotEmpty())
        return cannotWrite (job.spectrogram, job.pictureFile->openError());

    bool encoded = false;
    {
        auto stream = job.pictureFile->createStream();
        juce::PNGImageFormat png;
        encoded = png.writeImageToStream (image, *stream);
    } // the stream's last flush counts too
    if (job.pictureFile->writeFailed())
        return cannotWrite (job.spectrogram, job.pictureFile->writeError());
    return encoded ? juce::String() : cannotWrite (job.spectrogram, "the image could not be encoded as PNG");
}
