#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class AppContainer;

// The state of the welcome pages: the card in view, whether a page change animates and whether the
// finish runs. The finish runs once however often it is asked for; what it does is up to whoever listens
// to done (the welcome gate stores the completed welcome, the settings close the page).
class OnboardingModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int pageCount READ pageCount CONSTANT)
    // The mouse wheel steps through the cards on desktops only.
    Q_PROPERTY(bool desktop READ desktop CONSTANT)
    Q_PROPERTY(int currentPage READ currentPage WRITE setCurrentPage NOTIFY currentPageChanged)
    Q_PROPERTY(bool lastPage READ lastPage NOTIFY currentPageChanged)
    // The welcome gate clears it when storing the completion failed, so the user can try again.
    Q_PROPERTY(bool finishing READ finishing WRITE setFinishing NOTIFY finishingChanged)
    Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)
public:
    static constexpr int featureCount = 3;

    explicit OnboardingModel(QObject *parent = nullptr);
    OnboardingModel(AppContainer *container, QObject *parent);

    int pageCount() const { return featureCount; }
    bool desktop() const;
    int currentPage() const { return currentPage_; }
    // The pager reports the card in view, also during an animation.
    void setCurrentPage(int page);
    bool lastPage() const { return currentPage_ + 1 == featureCount; }
    bool finishing() const { return finishing_; }
    void setFinishing(bool value);
    bool animating() const { return animating_; }

    // Whether a change to target may start now (none runs, target is another valid card); when it may,
    // the change counts as animating until pageChangeEnded.
    Q_INVOKABLE bool beginPageChange(int target);
    Q_INVOKABLE void pageChangeEnded();
    // The card a wheel turn asks for (next for a positive delta, previous otherwise; the larger axis
    // counts), or -1 when the turn is zero or leads past the first or last card.
    Q_INVOKABLE int wheelTarget(qreal deltaX, qreal deltaY) const;

    // "Get started" and the close button.
    Q_INVOKABLE void finishOnboarding();
    // The language picker's choice: stored under "locale" and applied at once.
    Q_INVOKABLE void selectOnboardingLanguage(const QString &tag);

Q_SIGNALS:
    void currentPageChanged();
    void finishingChanged();
    void animatingChanged();
    // The finish went through: the gate fades the page out, or the pushed page closes with true.
    void done();

private:
    AppContainer *container_ = nullptr;
    int currentPage_ = 0;
    bool finishing_ = false;
    bool animating_ = false;
};
